#include <QApplication>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

#include "settings/settings.h"
#include "window/app.h"
#include "window/main_form.h"
#include "window/prompter.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// Declares the process system-DPI aware; any failure (another system, an older Windows) is ignored.
void declare_dpi_awareness() {
#ifdef _WIN32
    if (HMODULE shcore = LoadLibraryW(L"Shcore.dll")) {
        using SetAwareness = HRESULT(WINAPI*)(int);
        if (auto set = reinterpret_cast<SetAwareness>(GetProcAddress(shcore, "SetProcessDpiAwareness"))) set(1);
        FreeLibrary(shcore);
    }
#endif
}

}  // namespace

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    QWidget window;
    declare_dpi_awareness();
    App app(&window);
    MainForm form(app);
    window.show();
    const int rc = qapp.exec();
    // Closing the window ends the process at once. Workers may still be blocked on a device or the
    // server: they are abandoned, and no destructor runs under them.
    std::fflush(nullptr);
    std::quick_exit(rc);
}
