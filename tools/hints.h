// The check tool's own findings beside the exit's messages: lines the exit
// reads otherwise than they look, rules that do other than they say, and
// what a SCYDATA text sets.
#pragma once

#include <string>
#include <vector>

#include "core/records.h"

// One finding of the tool: an error where the exit certainly does other
// than the line says in a way that lets in what the line meant to refuse
// or makes the line dead (the tool's status is then 1), a warning where
// it may be meant so.
struct Hint {
    bool error;
    std::string text;
};

// The CHANNEL= line a line stands under: its value (the exit's channel
// patterns, "" outside a channel section) and its line number.
struct ChannelSection {
    std::string patterns;
    long line = 0;
};

// LineHints: findings on one raw line of a parameter file as the exit's
// reader hands it on (number from 1, without its newline), the line
// standing in section. ws is a work storage for the matcher alone (its
// trace level at 0). None changes what the exit does.
std::vector<Hint> LineHints(const std::string &line, long number, const ChannelSection &section, WorkStorage *ws);

// RuleHints: findings on one CON= (con) or SSL= rule as the exit stored it
// (the text after the keyword, its last ';' included). ws is a work
// storage whose messages go to a sink of the caller's: the exit's own
// reading of an MCA=KEY(from,length) is tried on it, and its message is
// part of the finding.
std::vector<Hint> RuleHints(bool con, const std::string &rule, WorkStorage *ws);

// SSLRuleBlocks: whether an SSL= rule as stored has the action BLOCK.
bool SSLRuleBlocks(const std::string &rule);

// DescribeScyData: the patterns and every flag a SCYDATA text sets, as the
// exit reads them, one line each. *refusesAll is set when the exit refuses
// every connection of a channel with this SCYDATA, whatever the files say.
std::vector<std::string> DescribeScyData(const std::string &scydata, bool *refusesAll);
