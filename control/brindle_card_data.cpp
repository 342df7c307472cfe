// Card data: the fields, photo, card images and fingerprint data of the last
// card read, the reader's ids and the SDK's output folder. Nothing is cached:
// every call asks the SDK again under the module-wide lock, and every text
// comes back as a new COM string, the empty one when the SDK gave none.
#include <string>
#include <vector>

#include "brindle_ctrl.h"
#include "brindle_module.h"
#include "brindle_text.h"
#include "card_features.h"
#include "sdk_lock.h"
#include "termb.h"

namespace {

// Buffer sizes passed to the SDK with each kind of text.
constexpr int kFieldSize = 256;
constexpr int kPhotoJpegSize = 16384;
constexpr int kPhotoBmpSize = 262144;
constexpr int kCardImageSize = 524288;
constexpr int kFingerprintSize = 2048;
constexpr int kOutDirSize = 256;

// GetReaderID and GetSAMID are given no size: a generous buffer, of which
// the texts handed out use at most kIdMaxChars bytes.
constexpr size_t kIdBufferSize = 4096;
constexpr size_t kIdMaxChars = 255;

const char kPhotoFile[] = "zp.bmp";

using SizedTextFn = TERMB_FN(getName);
using FixedTextFn = TERMB_FN(GetSAMID);
using ResultFn = TERMB_FN(getVisaTimes);

// The SDK's text in a zeroed buffer of size bytes and one spare zero byte, so
// that it ends within the buffer even when the SDK fills all size bytes.
std::vector<char> FetchText(SizedTextFn fn, int size) {
    std::vector<char> buf(static_cast<size_t>(size) + 1, '\0');
    SdkLock lock;
    fn(buf.data(), size);
    return buf;
}

BSTR TextResult(const std::vector<char>& buf) { return NewBstr(WideFromAnsi(buf.data())); }

BSTR SizedText(SizedTextFn fn, int size) { return TextResult(FetchText(fn, size)); }

BSTR FixedText(FixedTextFn fn) {
    std::vector<char> buf(kIdBufferSize, '\0');
    {
        SdkLock lock;
        fn(buf.data());
    }
    buf[kIdMaxChars] = '\0';
    return TextResult(buf);
}

long SdkResult(ResultFn fn) {
    SdkLock lock;
    return fn();
}

BSTR FeatureText(int index) {
    const std::vector<char> buf = FetchText(&::getFPDataBase64, kFingerprintSize);
    const std::string feature = FingerprintFeatureText(buf.data(), buf.size(), index);
    return NewBstr(std::wstring(feature.begin(), feature.end()));
}

}  // namespace

BSTR CBrindleCtrl::GetName() { return SizedText(&::getName, kFieldSize); }
BSTR CBrindleCtrl::GetFullName() { return GetName(); }
BSTR CBrindleCtrl::GetNation() { return SizedText(&::getNation, kFieldSize); }
BSTR CBrindleCtrl::GetBorn() { return SizedText(&::getBirthdate, kFieldSize); }
BSTR CBrindleCtrl::GetAddress() { return SizedText(&::getAddress, kFieldSize); }
BSTR CBrindleCtrl::GetCardNo() { return SizedText(&::getIDNum, kFieldSize); }
BSTR CBrindleCtrl::GetIssuedAt() { return SizedText(&::getIssue, kFieldSize); }
BSTR CBrindleCtrl::GetEffectedDate() { return SizedText(&::getEffectedDate, kFieldSize); }
BSTR CBrindleCtrl::GetExpiredDate() { return SizedText(&::getExpiredDate, kFieldSize); }
BSTR CBrindleCtrl::GetEnName() { return SizedText(&::getEnName, kFieldSize); }
BSTR CBrindleCtrl::GetCnName() { return SizedText(&::getCnName, kFieldSize); }
BSTR CBrindleCtrl::GetPassNum() { return SizedText(&::getPassNum, kFieldSize); }

BSTR CBrindleCtrl::GetSex() { return NewBstr(std::to_wstring(SdkResult(&::getSexCode))); }
long CBrindleCtrl::GetVisaTimes() { return SdkResult(&::getVisaTimes); }

BSTR CBrindleCtrl::GetCardReaderId() { return FixedText(&::GetReaderID); }
BSTR CBrindleCtrl::GetSamID() { return FixedText(&::GetSAMID); }

BSTR CBrindleCtrl::GetPicture() { return SizedText(&::getJPGPhotoBase64, kPhotoJpegSize); }

// Asks the SDK again rather than trusting an earlier Picture.
long CBrindleCtrl::GetPictureLen() {
    const std::vector<char> buf = FetchText(&::getJPGPhotoBase64, kPhotoJpegSize);
    return static_cast<long>(std::char_traits<char>::length(buf.data()));
}

BSTR CBrindleCtrl::GetBmpBase64() { return SizedText(&::getBMPPhotoBase64, kPhotoBmpSize); }
BSTR CBrindleCtrl::GetPictureBmp() { return GetBmpBase64(); }

// The SDK's photo file in the control's folder, whatever the output folder.
BSTR CBrindleCtrl::GetPic() { return NewBstr(WideFromAnsi((g_strModuleDir + kPhotoFile).c_str())); }

long CBrindleCtrl::ExportJPGCardV() { return SdkResult(&::ExportCardImageV); }
long CBrindleCtrl::ExportJPGCardH() { return SdkResult(&::ExportCardImageH); }
long CBrindleCtrl::ExportJPGCardF() { return SdkResult(&::ExportCardImageF); }
long CBrindleCtrl::ExportJPGCardB() { return SdkResult(&::ExportCardImageB); }
BSTR CBrindleCtrl::GetJPGCardVBase64() { return SizedText(&::getJPGCardBase64V, kCardImageSize); }
BSTR CBrindleCtrl::GetJPGCardHBase64() { return SizedText(&::getJPGCardBase64H, kCardImageSize); }
BSTR CBrindleCtrl::GetJPGCardFBase64() { return SizedText(&::getJPGCardBase64F, kCardImageSize); }
BSTR CBrindleCtrl::GetJPGCardBBase64() { return SizedText(&::getJPGCardBase64B, kCardImageSize); }

BSTR CBrindleCtrl::GetFPDataBase64() { return SizedText(&::getFPDataBase64, kFingerprintSize); }
BSTR CBrindleCtrl::getFirstFPDataBase64() { return FeatureText(0); }
BSTR CBrindleCtrl::getSecondFPDataBase64() { return FeatureText(1); }

// The SDK's own output folder, which is m_strOutDir only once a write or a
// read has handed it over.
BSTR CBrindleCtrl::GetOutDir() { return SizedText(&::getOutDir, kOutDirSize); }

// Passed to the SDK at once and kept as written for every later read.
void CBrindleCtrl::SetOutDir(BSTR value) {
    const std::string folder = AnsiFromBstr(value);
    std::wstring written(value ? value : L"", value ? SysStringLen(value) : 0);
    {
        SdkLock lock;
        ::SetOutDir(folder.c_str());
        m_strOutDir.swap(written);
    }
    SetModifiedFlag(true);
}
