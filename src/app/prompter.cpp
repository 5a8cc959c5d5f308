/*
 * Shows errors and yes/no questions as modal Qt boxes over the parent window; anything but Yes
 * returns false.
 */
#include "app/prompter.h"

#include <QMessageBox>

void MessageBoxPrompter::show_error(const QString& title, const QString& text) {
    QMessageBox::critical(parent_, title, text);
}

bool MessageBoxPrompter::ask_yes_no(const QString& title, const QString& text) {
    return QMessageBox::question(parent_, title, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}
