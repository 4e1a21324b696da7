// The applier window's controls, shared by its form (applier.rc) and its code.
#pragma once

#define IDD_APPLY 100
#define IDC_WHAT 101
#define IDC_TARGETLABEL 102
#define IDC_TARGET 103
#define IDC_BROWSE 104
#define IDC_PROGRESS 105
#define IDC_RESULT 106
#define IDC_STOP 107
