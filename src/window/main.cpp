#include <QApplication>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"
#include "settings/settings.h"
#include "window/app.h"
#include "window/main_form.h"
#include "window/prompter.h"

int main(int argc, char** argv) {
    // Before anything can hold the token.
    platform::keep_secrets_out_of_core_dumps();
    QApplication qapp(argc, argv);
    // DPI awareness (per monitor) comes from the program's manifest, before any window exists.
    QWidget window;
    App app(&window);
    MainForm form(app);
    window.show();
    const int rc = qapp.exec();
    // Closing the window ends the process at once. Workers may still be blocked on a device or the
    // server: they are abandoned, and no destructor runs under them (std::_Exit: MinGW has no quick_exit).
    std::fflush(nullptr);
    std::_Exit(rc);
}
