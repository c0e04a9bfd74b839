// Simulated inquiry: every "<ADDR>.sock" in the folder that has its "<ADDR>.name" is a
// device; both passes list the same devices, ordered by address.
#include "BtInquiry.h"
#include "BtSocket.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace tavro::platform {
namespace {

// The folder layout names devices by 12 upper-case hex digits, nothing else.
bool ParseAddress(const std::string& strHex, uint64_t& ullAddress)
{
    return strHex.size() == 12 && BtAddressFromString(strHex, ullAddress) && BtAddressToHex(ullAddress) == strHex;
}

class CBtInquirySim final : public CBtInquiry {
public:
    explicit CBtInquirySim(std::string strFolder) : m_strFolder(std::move(strFolder)) {}

    BtInquiryResult Lookup(BtInquiryPass, std::vector<BtFoundDevice>& out) override
    {
        out.clear();
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::directory_iterator it(m_strFolder, ec);
        if (ec)
            return BtInquiryResult::NoAdapter;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec)
                return BtInquiryResult::BusError;
            const fs::path& path = it->path();
            if (path.extension() != ".sock")
                continue;
            BtFoundDevice device;
            if (!ParseAddress(path.stem().string(), device.ullAddress))
                continue;
            fs::path namePath = path;
            namePath.replace_extension(".name");
            std::ifstream file(namePath, std::ios::binary);
            if (!file)
                continue;
            std::string strName((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            device.wstrName = BtNameFromUtf8(strName);
            if (device.wstrName.empty())
                continue;
            out.push_back(std::move(device));
        }
        std::sort(out.begin(), out.end(),
                  [](const BtFoundDevice& a, const BtFoundDevice& b) { return a.ullAddress < b.ullAddress; });
        return BtInquiryResult::Ok;
    }

private:
    std::string m_strFolder;
};

} // namespace

std::wstring BtNameFromUtf8(const std::string& s)
{
    std::wstring out;
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t cp;
        size_t extra;
        if (c < 0x80) { cp = c; extra = 0; }
        else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; extra = 1; }
        else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; extra = 2; }
        else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; extra = 3; }
        else { out.push_back(L'\uFFFD'); ++i; continue; }
        bool ok = true;
        for (size_t k = 1; k <= extra; ++k) {
            if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        }
        if (!ok) { out.push_back(L'\uFFFD'); ++i; continue; }
        out.push_back(static_cast<wchar_t>(cp));
        i += extra + 1;
    }
    return out;
}

std::unique_ptr<CBtInquiry> CreateBtInquirySim(const std::string& strFolder)
{
    return std::make_unique<CBtInquirySim>(strFolder);
}

} // namespace tavro::platform
