#include "brindle_proppage.h"

#include "brindle_members.h"
#include "resource.h"

CBrindlePropPage::CBrindlePropPage()
    : OlePropertyPage(brindle::kPropPageClsid, IDD_PROPPAGE_BRINDLE, IDS_BRINDLE_PPG_CAPTION) {}
