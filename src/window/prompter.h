#pragma once
#include <QString>
#include <QStringList>
#include <optional>

#include "actions/question.h"

class QWidget;

// The modal questions and error boxes of the window, behind one seam so tests can answer them.
class Prompter {
public:
    virtual ~Prompter() = default;
    virtual void show_error(const QString& title, const QString& text) = 0;
    virtual bool ask_yes_no(const QString& title, const QString& text) = 0;
    // An action's question; true when the user answers Yes.
    bool ask(const actions::Question& q) {
        return ask_yes_no(QString::fromStdString(q.title), QString::fromStdString(q.text));
    }
    // A path to save a new file at, suggested_name offered first; nullopt when the user cancels.
    virtual std::optional<QString> ask_save_path(const QString& title, const QString& suggested_name,
                                                 const QString& filter) = 0;
    // Existing files to open; empty when the user cancels.
    virtual QStringList ask_open_paths(const QString& title, const QString& filter) = 0;
};

class MessageBoxPrompter : public Prompter {
public:
    explicit MessageBoxPrompter(QWidget* parent) : parent_(parent) {}
    void show_error(const QString& title, const QString& text) override;
    bool ask_yes_no(const QString& title, const QString& text) override;
    std::optional<QString> ask_save_path(const QString& title, const QString& suggested_name,
                                         const QString& filter) override;
    QStringList ask_open_paths(const QString& title, const QString& filter) override;

private:
    QWidget* parent_;
};
