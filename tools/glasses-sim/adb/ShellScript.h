#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// A parsed command line of the small shell language the glasses' shell understands: lists
// separated by ';' or line breaks, '&&' and '||' chains, '!' and '|' pipelines, if/elif/else/fi,
// single and double quotes, backslashes and comments. No expansions and no redirections.
struct ShellScript {
    struct Command;
    struct Pipeline {
        bool negated = false;
        std::vector<Command> commands;
    };
    struct Chain {
        std::vector<Pipeline> pipelines;
        // orElse[i]: the operator between pipelines i and i + 1 is '||' (else '&&').
        std::vector<bool> orElse;
    };
    using List = std::vector<Chain>;
    struct Branch {
        List condition;
        List body;
    };
    struct Command {
        // A simple command: its leading NAME=VALUE words, then its words.
        QStringList assignments;
        QStringList words;
        // An if command: its if and elif branches and its else part.
        std::vector<Branch> branches;
        List otherwise;
        bool isIf() const { return !branches.empty(); }
    };

    List list;

    // The script, or none with the reason in error.
    static std::optional<ShellScript> parse(const QString& text, QString& error);
};
