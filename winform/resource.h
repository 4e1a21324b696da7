// The main window's controls, shared by its form (mainwindow.rc) and its code.
#pragma once

#define IDD_MAIN 200
#define IDC_OLDLABEL 201
#define IDC_OLD 202
#define IDC_NEWLABEL 203
#define IDC_NEW 204
#define IDC_PATCHLABEL 205
#define IDC_PATCH 206
#define IDC_BUFFERLABEL 207
#define IDC_BUFFER 208
#define IDC_SPEEDLABEL 209
#define IDC_SPEED 210
#define IDC_OLDBROWSE 211
#define IDC_OLDFOLDER 212
#define IDC_PATCHBROWSE 213
#define IDC_NEWBROWSE 214
#define IDC_NEWFOLDER 215
#define IDC_COMPRESS 216
#define IDC_BEST 217
#define IDC_DIFFKIND 218
#define IDC_SELFAPPLYING 219
#define IDC_STOP 220
#define IDC_PROGRESS 221
#define IDC_RESULT 222
