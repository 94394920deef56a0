// Numbers of the shell extension's resources and of the property page's
// controls; the resource script and the code share them.
#pragma once

#define IDD_PROPERTY_PAGE 204

#define IDC_NAME 201
#define IDC_TYPE 202
#define IDC_CREATOR 203
#define IDC_CREATED 204
#define IDC_MODIFIED 205
#define IDC_BACKED_UP 206
#define IDC_CONTENTS 207
#define IDC_APPLICATION_LABEL 208
#define IDC_APPLICATION 209
#define IDC_CREATOR_HEX 210
#define IDC_TYPE_HEX 211
// The frame the attribute check boxes are laid out in.
#define IDC_ATTRIBUTES 212
