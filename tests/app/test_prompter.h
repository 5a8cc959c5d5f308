#pragma once
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "window/prompter.h"

// Records every box the window shows and answers questions from a script (Yes when it runs out).
struct PromptLog {
    struct Shown {
        QString kind;  // "error" or "question"
        QString title;
        QString text;
    };
    std::vector<Shown> shown;
    std::deque<bool> answers;
    // What a save dialog returns; nullopt: the user cancels.
    std::optional<QString> save_path;
    // What an open dialog returns; empty: the user cancels.
    QStringList open_paths;
    // Whether the window is applying a worker's results now: a box opened then would run its own event
    // loop inside the hand-over, which could apply a later batch before this one ends.
    std::function<bool()> in_hand_over;
};

class ScriptedPrompter : public Prompter {
public:
    explicit ScriptedPrompter(std::shared_ptr<PromptLog> log) : log_(std::move(log)) {}
    void show_error(const QString& title, const QString& text) override;
    bool ask_yes_no(const QString& title, const QString& text) override;
    std::optional<QString> ask_save_path(const QString& title, const QString& suggested_name,
                                         const QString& filter) override;
    QStringList ask_open_paths(const QString& title, const QString& filter) override;

private:
    std::shared_ptr<PromptLog> log_;
};
