#include "test_prompter.h"

#include <gtest/gtest.h>

namespace {
void expect_outside_hand_over(const PromptLog& log, const QString& title) {
    if (log.in_hand_over && log.in_hand_over())
        ADD_FAILURE() << "the box '" << title.toStdString() << "' opened inside the hand-over's batch";
}
}  // namespace

void ScriptedPrompter::show_error(const QString& title, const QString& text) {
    expect_outside_hand_over(*log_, title);
    log_->shown.push_back({QStringLiteral("error"), title, text});
}

bool ScriptedPrompter::ask_yes_no(const QString& title, const QString& text) {
    expect_outside_hand_over(*log_, title);
    log_->shown.push_back({QStringLiteral("question"), title, text});
    if (log_->answers.empty()) return true;
    const bool answer = log_->answers.front();
    log_->answers.pop_front();
    return answer;
}

std::optional<QString> ScriptedPrompter::ask_save_path(const QString& title, const QString& suggested_name,
                                                       const QString&) {
    log_->shown.push_back({QStringLiteral("save"), title, suggested_name});
    return log_->save_path;
}

QStringList ScriptedPrompter::ask_open_paths(const QString& title, const QString&) {
    log_->shown.push_back({QStringLiteral("open"), title, {}});
    return log_->open_paths;
}
