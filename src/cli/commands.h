#pragma once

#include <span>

#include <QStringList>

// What a gamvexctl command looks like to the dispatcher. Each command lives in
// its own source file and is listed once in commands.cpp; nothing else needs
// to know about it.
struct Command {
    const char *name;
    const char *synopsis;  // arguments after the name, for the usage text
    const char *summary;   // one line for the usage text
    int (*run)(const QStringList &arguments);  // arguments after the name; returns the exit status
};

std::span<const Command> commands();

int runCurves(const QStringList &arguments);
int runList(const QStringList &arguments);
int runApply(const QStringList &arguments);
int runReset(const QStringList &arguments);
int runGrab(const QStringList &arguments);
int runGet(const QStringList &arguments);
int runPlot(const QStringList &arguments);
