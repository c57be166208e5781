// The check tool's own findings beside the exit's messages: lines the exit
// reads otherwise than they look, and what a SCYDATA text sets.
#pragma once

#include <string>
#include <vector>

// LineHints: warnings on one raw line of a parameter file as the exit's
// reader hands it on (number from 1, without its newline). Each hint says
// in words what the exit does with the line; none changes what it does.
std::vector<std::string> LineHints(const std::string &line, long number);

// DescribeScyData: the patterns and every flag a SCYDATA text sets, as the
// exit reads them, one line each.
std::vector<std::string> DescribeScyData(const std::string &scydata);
