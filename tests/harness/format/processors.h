#ifndef ZORBEL_TESTS_PROCESSORS_H
#define ZORBEL_TESTS_PROCESSORS_H

#include <cstdint>
#include <string>
#include <vector>

// The rows of processors.def, for the readers to find a file's processor
// by its own number, and for the harness to name it.
enum class Machine {
#define PROCESSOR(name, ...) name,
#include "../processors.def"
#undef PROCESSOR
};

struct Processor {
	Machine machine;
	const char *name;		// "x86_64"
	std::uint32_t elf_machine;	// e_machine, 0 for none
	int elf_class;			// 32 or 64
	std::uint32_t pe_machine;
	std::uint32_t macho_cputype;
	const char *told;		// "x86-64", as messages call it
};

inline const std::vector<Processor> &
processors()
{
	static const std::vector<Processor> all = {
#define PROCESSOR(name, elf, elf_class, pe, macho, told, ...) \
	{Machine::name, #name, elf, elf_class, pe, macho, told},
#include "../processors.def"
#undef PROCESSOR
	};
	return all;
}

inline const Processor &
processor(Machine m)
{
	return processors()[static_cast<std::size_t>(m)];
}

// The processor of that number in a format's field (a member pointer of
// Processor), or null.
inline const Processor *
processor_numbered(std::uint32_t Processor::*field, std::uint64_t number)
{
	for (const Processor &p : processors())
		if (number != 0 && p.*field == number)
			return &p;
	return nullptr;
}

// Those a format's field numbers, as a refusal lists them: "x86-64, arm64".
inline std::string
processors_numbered(std::uint32_t Processor::*field)
{
	std::string list;
	for (const Processor &p : processors())
		if (p.*field != 0)
			list += (list.empty() ? "" : ", ") + std::string(p.told);
	return list;
}

#endif
