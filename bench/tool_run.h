#pragma once
// The command-line tool run as a process by a benchmark: its wall time, exit code and standard output.
#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <chrono>
#include <string>

struct ToolRun {
    double seconds = 0;
    int exit = -1;
    std::string out;
};

// Runs the tool (TOOL_PATH) with args, input on its standard input; its standard error goes nowhere,
// and so does its output unless keep_output.
inline ToolRun run_tool(const QStringList& args, const QByteArray& input = {}, bool keep_output = false) {
    QProcess tool;
    if (!keep_output) tool.setStandardOutputFile(QProcess::nullDevice());
    tool.setStandardErrorFile(QProcess::nullDevice());
    const auto t0 = std::chrono::steady_clock::now();
    tool.start(QStringLiteral(TOOL_PATH), args);
    tool.waitForStarted();
    tool.write(input);
    tool.closeWriteChannel();
    tool.waitForFinished(900000);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return {seconds, tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1,
            keep_output ? tool.readAllStandardOutput().toStdString() : std::string()};
}
