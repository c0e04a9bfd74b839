/*
 * Loads the built library from the path XQK_GAMEPAD_LIBRARY gives and checks with dlsym that six
 * declared entry points resolve under their mangled C++ names, while the plain Init_TAVROHID name
 * and two internal functions, HidBackend among them, do not resolve.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

// The library shows its exports under their C++ names and nothing of what it carries inside.
TEST(XQKGamepadExports, OnlyTheDeclaredFunctionsAreVisible)
{
    // RTLD_NOW resolves every symbol at load time, so a missing dependency fails here and dlerror
    // gives the reason.
    void* pLibrary = dlopen(XQK_GAMEPAD_LIBRARY, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_NE(pLibrary, nullptr) << dlerror();
    for (const char* szExport : {"_Z13Init_TAVROHIDhPKc", "_Z16Release_TAVROHIDh", "_Z20Release_All_TAVROHIDv",
                                 "_Z18GetTAVROHidDevicesPPc", "_Z22SetWindowsNotifyHandleP16CHidNotifyWindow",
                                 "_Z27TAVRO_ReleaseTraceInterfacev"})
        EXPECT_NE(dlsym(pLibrary, szExport), nullptr) << szExport;
    for (const char* szHidden : {"Init_TAVROHID", "_Z10HidBackendv",
                                 "_Z18ParseHidDevicePathRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEERS4_"})
        EXPECT_EQ(dlsym(pLibrary, szHidden), nullptr) << szHidden;
    dlclose(pLibrary);
}

}  // namespace
