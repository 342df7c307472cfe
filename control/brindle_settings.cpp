// The settings a read uses: IsRepeat, ReadContentType and the card kind of
// the last read. The polling thread reads them, so they change only under
// the module-wide lock.
#include "brindle_ctrl.h"
#include "sdk_lock.h"

VARIANT_BOOL CBrindleCtrl::GetIsRepeat() {
    SdkLock lock;
    return m_bIsRepeat ? VARIANT_TRUE : VARIANT_FALSE;
}

void CBrindleCtrl::SetIsRepeat(VARIANT_BOOL value) {
    {
        SdkLock lock;
        m_bIsRepeat = value != VARIANT_FALSE ? TRUE : FALSE;
    }
    SetModifiedFlag(true);
}

long CBrindleCtrl::GetReadContentType() {
    SdkLock lock;
    return m_nReadContentType;
}

// Only the three content kinds the reader knows; anything else reads kind 1.
void CBrindleCtrl::SetReadContentType(long value) {
    {
        SdkLock lock;
        m_nReadContentType = value >= 1 && value <= 3 ? value : 1;
    }
    SetModifiedFlag(true);
}

long CBrindleCtrl::GetCardType() {
    SdkLock lock;
    return m_nCardType;
}
