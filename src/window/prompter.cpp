/*
 * Implements the prompts with modal Qt boxes and file dialogs, each returning once the user has
 * answered. Both message boxes go through one helper, so they share its plain-text setting.
 */
#include "window/prompter.h"

#include <QFileDialog>
#include <QMessageBox>

namespace {

// The boxes' texts hold what servers and terminals sent: shown as text, never as markup.
int plain_box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
              QMessageBox::StandardButtons buttons) {
    QMessageBox box(icon, title, text, buttons, parent);
    // By default Qt guesses the format and would render text that looks like HTML.
    box.setTextFormat(Qt::PlainText);
    return box.exec();
}

}  // namespace

void MessageBoxPrompter::show_error(const QString& title, const QString& text) {
    plain_box(parent_, QMessageBox::Critical, title, text, QMessageBox::Ok);
}

bool MessageBoxPrompter::ask_yes_no(const QString& title, const QString& text) {
    // Only Yes gives true; dismissing the box with Escape counts as No.
    return plain_box(parent_, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}

std::optional<QString> MessageBoxPrompter::ask_save_path(const QString& title, const QString& suggested_name,
                                                         const QString& filter) {
    const QString path = QFileDialog::getSaveFileName(parent_, title, suggested_name, filter);
    // Qt reports a cancelled dialog as an empty path.
    if (path.isEmpty()) return std::nullopt;
    return path;
}

QStringList MessageBoxPrompter::ask_open_paths(const QString& title, const QString& filter) {
    return QFileDialog::getOpenFileNames(parent_, title, QString(), filter);
}
