#pragma once
#include <QString>

class QWidget;

// The modal questions and error boxes of the window, behind one seam so tests can answer them.
class Prompter {
public:
    virtual ~Prompter() = default;
    virtual void show_error(const QString& title, const QString& text) = 0;
    virtual bool ask_yes_no(const QString& title, const QString& text) = 0;
};

class MessageBoxPrompter : public Prompter {
public:
    explicit MessageBoxPrompter(QWidget* parent) : parent_(parent) {}
    void show_error(const QString& title, const QString& text) override;
    bool ask_yes_no(const QString& title, const QString& text) override;

private:
    QWidget* parent_;
};
