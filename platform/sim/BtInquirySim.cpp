// Simulated inquiry: every "<ADDR>.sock" in the folder that has its "<ADDR>.name" is a
// device; both passes list the same devices, ordered by address.
#include "sim/BtInquirySim.h"

#include "linux/BtAddress.h"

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
    // Requiring the parsed address to print back as the very same text rejects every other
    // spelling of it, so a file named with lower-case digits is skipped.
    return strHex.size() == 12 && BtAddressFromString(strHex, ullAddress) && BtAddressToHex(ullAddress) == strHex;
}

class CBtInquirySim final : public CBtInquiry {
public:
    explicit CBtInquirySim(std::string strFolder) : m_strFolder(std::move(strFolder)) {}

    BtInquiryResult Lookup(BtInquiryPass, std::vector<BtFoundDevice>& out) override
    {
        // Emptied first, so a folder that cannot be opened returns no devices at all.
        out.clear();
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::directory_iterator it(m_strFolder, ec);
        // A folder that cannot be opened stands for a missing adapter.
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
            // A socket without a readable name file is not a device, and neither is one whose name
            // decodes to nothing.
            if (!file)
                continue;
            std::string strName((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            device.wstrName = BtNameFromUtf8(strName);
            if (device.wstrName.empty())
                continue;
            out.push_back(std::move(device));
        }
        // Directory order is unspecified, so the list is sorted by address to stay the same from
        // pass to pass.
        std::sort(out.begin(), out.end(),
                  [](const BtFoundDevice& a, const BtFoundDevice& b) { return a.ullAddress < b.ullAddress; });
        return BtInquiryResult::Ok;
    }

private:
    std::string m_strFolder;
};

} // namespace

std::unique_ptr<CBtInquiry> CreateBtInquirySim(const std::string& strFolder)
{
    return std::make_unique<CBtInquirySim>(strFolder);
}

} // namespace tavro::platform
