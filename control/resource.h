// Resource identifiers of the control file.
#ifndef KESTROVA_CONTROL_RESOURCE_H
#define KESTROVA_CONTROL_RESOURCE_H

#define IDS_BRINDLE 1                // user type name of the control
#define IDS_BRINDLE_PPG 2            // type name of the property page
#define IDB_BRINDLE 1                // toolbox bitmap
#define IDS_BRINDLE_PPG_CAPTION 200  // caption of the property page
#define IDD_PROPPAGE_BRINDLE 200     // layout of the property page

#endif
