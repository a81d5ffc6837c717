#ifndef TARGET_AGENT_BENCH_CPU_LIST_H
#define TARGET_AGENT_BENCH_CPU_LIST_H

#include <string>
#include <vector>

// The cores of a list as taskset takes it ("12-15", "14,15", "0-3,8"), in ascending order;
// false when the list does not parse.
bool parseCpuList(const std::string& list, std::vector<int>& cores);

#endif
