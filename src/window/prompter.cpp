#include "window/prompter.h"

#include <QFileDialog>
#include <QMessageBox>

void MessageBoxPrompter::show_error(const QString& title, const QString& text) {
    QMessageBox::critical(parent_, title, text);
}

bool MessageBoxPrompter::ask_yes_no(const QString& title, const QString& text) {
    return QMessageBox::question(parent_, title, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

std::optional<QString> MessageBoxPrompter::ask_save_path(const QString& title, const QString& suggested_name,
                                                         const QString& filter) {
    const QString path = QFileDialog::getSaveFileName(parent_, title, suggested_name, filter);
    if (path.isEmpty()) return std::nullopt;
    return path;
}
