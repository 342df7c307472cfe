// The control's property page: dialog 200, which shows a text and binds no
// property.
#ifndef KESTROVA_CONTROL_BRINDLE_PROPPAGE_H
#define KESTROVA_CONTROL_BRINDLE_PROPPAGE_H

#include "framework/property_page.h"

class CBrindlePropPage : public kv::com::OlePropertyPage {
  public:
    CBrindlePropPage();
};

#endif
