# The library shows exactly its 29 SPP_ functions, under their C++ names, each in the library's
# own version node XQK_GAMEPAD_CTL_<major>.
# Run: cmake -DLIBRARY=path/to/libXQK_Gamepad_ctl.so -P CheckExports.cmake
set(expected
  "SPP_AddButtonSwapCmd(unsigned char, unsigned char*, unsigned char)"
  "SPP_AddButtonVibrationCmd(unsigned char, unsigned char*, unsigned char)"
  "SPP_AddCalibrationCmd(unsigned char, unsigned char, unsigned char)"
  "SPP_AddCmd(unsigned char, unsigned char)"
  "SPP_AddDeleteCmd(unsigned char)"
  "SPP_AddFilterName(std::__cxx11::basic_string<wchar_t, std::char_traits<wchar_t>, std::allocator<wchar_t> >&)"
  "SPP_AddLEDBrightnessCmd(unsigned char, unsigned char)"
  "SPP_AddOption2Cmd(unsigned char, unsigned char, unsigned char)"
  "SPP_AddOptionCmd(unsigned char, unsigned char, unsigned char)"
  "SPP_AddSleepGuardTimeCmd(unsigned char, unsigned char)"
  "SPP_AddUpdateCmd(unsigned char)"
  "SPP_AddUpgradeCmd(unsigned char, std::__cxx11::basic_string<wchar_t, std::char_traits<wchar_t>, std::allocator<wchar_t> >&)"
  "SPP_AddVibrationCmd(unsigned char, unsigned char, unsigned char)"
  "SPP_ClsoeManager()"
  "SPP_DiscoverTAVRO()"
  "SPP_GetBattery(unsigned char)"
  "SPP_GetBtnSwap(unsigned char, unsigned char*, unsigned char)"
  "SPP_GetBtnVibration(unsigned char, unsigned char*, unsigned char)"
  "SPP_GetDeviceID(unsigned char)"
  "SPP_GetFeature(unsigned char)"
  "SPP_GetLastModeErrorName()"
  "SPP_GetMode(unsigned char)"
  "SPP_GetOptions(unsigned char, unsigned char*, unsigned char)"
  "SPP_GetStatus(unsigned char, int*)"
  "SPP_GetVersion(unsigned char)"
  "SPP_InitManager(Target_Brand)"
  "SPP_SetNotifyReturn(int (*)(unsigned char, unsigned char, int))"
  "SPP_SetTraceInterface(bool, char const*, char const*, char const*)"
  "SPP_StopTrace()"
)
execute_process(COMMAND nm -DC --defined-only ${LIBRARY} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(found)
set(unversioned)
foreach(line IN LISTS lines)
  # "<address> <type> <name>[@@<version node>]"; the node itself shows as an absolute symbol, and
  # the loader's own section markers are not exports.
  if(line MATCHES "^[0-9a-fA-F]+ A XQK_GAMEPAD_CTL_[0-9]+$")
    continue()
  endif()
  if(line MATCHES "^[0-9a-fA-F]+ [A-Za-z] (.*)$")
    set(name "${CMAKE_MATCH_1}")
    if(name MATCHES "^(.*)@@XQK_GAMEPAD_CTL_[0-9]+$")
      list(APPEND found "${CMAKE_MATCH_1}")
    elseif(NOT name MATCHES "^_(init|fini|edata|end|__bss_start)(@@.*)?$")
      list(APPEND unversioned "${name}")
    endif()
  endif()
endforeach()
if(unversioned)
  string(REPLACE ";" "\n  " u "${unversioned}")
  message(FATAL_ERROR "exports outside the version node XQK_GAMEPAD_CTL_<major>:\n  ${u}")
endif()
list(SORT found)
list(SORT expected)
if(NOT found STREQUAL expected)
  string(REPLACE ";" "\n  " f "${found}")
  message(FATAL_ERROR "exports differ from the 29 SPP_ functions:\n  ${f}")
endif()
