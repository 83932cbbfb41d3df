// Resource and item numbers of the Windows window, shared by the resource
// script and the code. The item numbers are those of ControlId; the window's
// code checks that they agree.
#pragma once

#define IDD_ABOUTBOX 100
#define IDD_PELLOR_DIALOG 102
#define IDR_MAINFRAME 128
#define IDB_LOGO 131

#define IDC_PORT_LIST 1001
#define IDC_PROGRESS 1007
#define IDC_LOG_LIST 1008
#define IDC_PRODUCT_LIST 1009
#define IDC_PRODUCT_LABEL 1010
#define IDC_PORT_LABEL 1011
#define IDC_OPEN_COMM 1012
#define IDC_CLOSE_COMM 1013
#define IDC_GET_FIRMWARE_VERSION 1014
#define IDC_OPEN_FIRMWARE_FILE 1015
#define IDC_START_DOWNLOADING 1016
#define IDC_ABOUT 1017
#define IDC_EXIT 1018
#define IDC_CONNECT_ANTENNA 1019
#define IDC_STOP_DOWNLOADING 1020
#define IDC_CLOSE_FIRMWARE_FILE 1023

#define IDC_PRODUCT_VERSION 1200
#define IDC_MAKER 1201

// The About entry of the system menu.
#define ID_SYSMENU_ABOUT 0x0010
