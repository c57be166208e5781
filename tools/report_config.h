// The CON= and SSL= rules of a configuration, for tsrn-report's --config:
// read with the exit's own reader, every section as if in effect, so that
// each rule the exit can store is listed with its file, line and text.
#pragma once

#include <string>
#include <vector>

struct ConfigRule {
    std::string file;
    long line;
    std::string text;    // as the line gives it: "CON=" or "SSL=" and the rule
    std::string stored;  // the rule as the exit stores it (after the keyword)
};

// ReadConfigRules: the rules of path (a parameter file, or a folder whose
// Tessaryn.ini is read) appended to *rules in file order. False, with
// *error saying why, when the file cannot be read.
bool ReadConfigRules(const std::string &path, std::vector<ConfigRule> *rules, std::string *error);

// SameRule: whether a record's rule (file, line, text) is this rule of the
// configuration: the same line of a file of the same name (records of other
// hosts name their own folders) and the same text, with or without its
// keyword.
bool SameRule(const ConfigRule &rule, const std::string &file, long line, const std::string &text);
