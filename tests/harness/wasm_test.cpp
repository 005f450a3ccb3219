// A WebAssembly level as its runtimes and the page take it: what it
// imports and exports, read from the module; its check called alone with
// the candidate at the very end of linear memory, where a read past it
// traps; and a patch that changes an instruction's length, refused.

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>

#include <unistd.h>

#include <gtest/gtest.h>

#include "objdump.h"
#include "options.h"
#include "overread_cases.h"
#include "run.h"
#include "format/wasm.h"
#include "scratch.h"

namespace {

const Wasm &
module_under_test()
{
	return *under_test().module;
}

// The page's WASI provides these and no more: anything else would keep a
// level from starting there.
TEST(Wasm, ImportsExactlyTheWasiThePageProvides)
{
	std::vector<std::string> imported;
	for (const WasmImport &im : module_under_test().imports) {
		EXPECT_EQ(im.module, "wasi_snapshot_preview1") << im.name;
		EXPECT_EQ(im.kind, 0) << im.name << " is not a function";
		imported.push_back(im.name);
	}
	std::sort(imported.begin(), imported.end());
	std::vector<std::string> expected = facts::wasi_imports;
	std::sort(expected.begin(), expected.end());
	EXPECT_EQ(imported, expected);
}

// _start for runtimes; check for a player at the browser's console and for
// the over-read tests; the memory they read it from.
TEST(Wasm, ExportsStartCheckAndMemory)
{
	std::vector<std::pair<std::string, int>> exported;
	for (const WasmExport &e : module_under_test().exports)
		exported.emplace_back(e.name, e.kind);
	std::sort(exported.begin(), exported.end());
	EXPECT_EQ(exported, (std::vector<std::pair<std::string, int>>{
	    {"_start", 0}, {"check", 0}, {"memory", 2}}));
}

std::vector<ReadCase>
read_cases()
{
	std::vector<Level> l = levels_under_test();
	return l.empty() ? std::vector<ReadCase>{} : overread_cases(l[0]);
}

// What the level's check does with a candidate placed at the very end of
// linear memory: its verdict, "trap: ...", or "changed".  The runner
// calls it on every case's candidates at once, each in a new instance:
// hundreds of starts of Node would take a minute.
std::string
called_at_end(const std::string &bytes)
{
	static std::map<std::string, std::string> done;
	if (done.empty()) {
		std::vector<std::string> candidates = {"", std::string(1, '\0')};
		for (const ReadCase &c : read_cases()) {
			candidates.push_back(c.reads);
			candidates.push_back(c.reads.substr(0, c.reads.size() - 1));
		}
		Outcome o = run(command(options().exe, candidates, {"--call-at-end"}));
		EXPECT_EQ(o.err, "");
		EXPECT_EQ(o.status, 0);
		std::istringstream lines(o.out);
		std::string line;
		for (const std::string &candidate : candidates)
			if (std::getline(lines, line))
				done[candidate] = line;
	}
	auto found = done.find(bytes);
	return found == done.end() ? "(not called)" : found->second;
}

class WasmOverread : public testing::TestWithParam<ReadCase> {};

TEST_P(WasmOverread, ReadsUpToFirstDifferenceAndRejects)
{
	EXPECT_EQ(called_at_end(GetParam().reads), "0");
}

TEST_P(WasmOverread, NeedsItsLastByte)
{
	const std::string &reads = GetParam().reads;
	EXPECT_EQ(called_at_end(reads.substr(0, reads.size() - 1)),
	    "trap: memory access out of bounds");
}

INSTANTIATE_TEST_SUITE_P(Candidates, WasmOverread, testing::ValuesIn(read_cases()),
    [](const testing::TestParamInfo<ReadCase> &info) { return info.param.name; });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(WasmOverread);

// The control: the runner places the candidate where a read past it traps.
// Nothing placed, check's first read is past the end; a NUL there, and it
// is no trap.
TEST(WasmOverreadControl, AReadPastTheEndTraps)
{
	EXPECT_EQ(called_at_end(""), "trap: memory access out of bounds");
	EXPECT_EQ(called_at_end(std::string(1, '\0')), "0");
}

// A constant made one byte longer, as a player who wrote a wider immediate
// would: every size after it is wrong.  Runtime and reader both refuse the
// module with an error that says so, and nothing runs.
TEST(WasmSolve, LengthChangingPatchIsRefused)
{
	// Its first constant, whatever the check's shape.
	Check check = read_check(options().objdump, under_test());
	auto constant = std::find_if(check.listing.begin(), check.listing.end(),
	    [](const Insn &in) { return in.mnemonic == "i32.const" && in.bytes.size() >= 2; });
	ASSERT_NE(constant, check.listing.end()) << "no i32.const in check";
	const Insn &k = *constant;
	std::string bytes = under_test().bytes;
	std::uint64_t off = file_offset(under_test().image, k.addr);
	ASSERT_EQ(bytes.substr(off, k.bytes.size()), std::string(k.bytes.begin(), k.bytes.end()));
	// The same value, its LEB128 one byte longer: the last byte gains
	// the continuation bit, and a zero group follows.
	std::size_t last = off + k.bytes.size() - 1;
	bytes[last] = static_cast<char>(bytes[last] | 0x80);
	bytes.insert(last + 1, 1, static_cast<char>(bytes[last] & 0x40 ? 0x7F : 0x00));
	std::string path = scratch("longer.wasm");
	write_new_file(path, bytes, false);

	Outcome o = run(command(path, {level_under_test().value}));
	std::remove(path.c_str());
	EXPECT_EQ(o.out, "");
	EXPECT_NE(o.err.find("run.mjs: " + path + ": WebAssembly.Module()"),
	    std::string::npos) << o.err;
	EXPECT_EQ(o.status, 126);
	try {
		wasm(bytes);
		ADD_FAILURE() << "the reader took a module whose sizes do not add up";
	} catch (const Refusal &e) {
		EXPECT_NE(std::string(e.what()).find(" section: "), std::string::npos) << e.what();
	}
}

}
