/*
 * Shows an ownerless message box with one OK button, using the error icon for mkError and the
 * information icon for any other kind.
 */
#include "platform/message_box.h"

#include <windows.h>

void ShowMessageBox(const std::string& Title, const std::string& Text, TMessageKind Kind) {
    UINT icon = Kind == TMessageKind::mkError ? MB_ICONERROR : MB_ICONINFORMATION;
    MessageBoxA(nullptr, Text.c_str(), Title.c_str(), MB_OK | icon);
}
