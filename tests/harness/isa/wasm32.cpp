// wasm32 as llvm-objdump prints it: a stack machine, whose unoptimised
// code passes every value through locals and the frame in linear memory.
// clang loads a byte with i32.load8_u and, for a signed char, widens it with
// i32.const 24, i32.shl, i32.shr_s; it compares with i32.const K and
// i32.ne, and branches out of a block with br_if on the result.
//
// The normal form follows each value from where it is made to where it is
// used: locals, frame slots, the stack.  Its lines are
//   i32.load8_u, i32.load8_s      a byte read, as listed
//   i32.shr_s, i32.shr_u          the end of a widening, as listed
//   i32.ne K, i32.eq K            a compare with the constant K, at the
//                                 i32.const that holds K
//   br_if T,eq  br_if T,ne  br T  a branch to address T, taken when the
//                                 compare was equal (eq) or not (ne)
//   i32.const K                   K stored to the frame or returned
//   call, return                  as listed
// where T is the first line of the normal form at or after the branch's
// target.  An instruction whose effect on the stack is not known here is
// an error, never a guess.

#include "isa.h"
#include "../number.h"

#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>

namespace {

struct Wasm32 final : Isa {
	const char *comment() const override { return "#"; }
	std::vector<Insn> normal_form(std::vector<Insn> listing) const override;
	bool reads_byte(const Insn &) const override;
	bool sign_extends(const Insn &) const override;
	bool compares_immediate(const Insn &, std::int64_t &imm, int &bits) const override;
	bool is_conditional_branch(const Insn &) const override;
	bool branches_if_equal(const Insn &) const override;
	bool is_call(const Insn &) const override;
	std::uint64_t branch_target(const Insn &) const override;
	bool sets_return_value(const Insn &, std::int64_t &imm) const override;
	Bytes returning(const Insn &, const Insn *next, std::int32_t value) const override;
	Bytes comparing_with(const Insn &, std::int32_t imm) const override;
	Bytes zero_extending(const Insn &) const override;
	Bytes returning_at_entry(std::int32_t value) const override;
	Bytes nop() const override;
	std::size_t stable_bytes(const Insn &) const override;
};

[[noreturn]] void
cannot_follow(const Insn &in, const std::string &why)
{
	throw Refusal("wasm32: " + in.mnemonic + " " + in.operands + " at " +
	    hex(in.addr) + ": " + why);
}

// What a value on the stack, in a local or in a frame slot is known to be.
struct Value {
	enum Kind { other, constant, byte, shifted_byte, compare } kind = other;
	std::int64_t k = 0;		// constant
	std::size_t made = 0;		// constant: its i32.const, in the listing
	bool true_if_equal = false;	// compare
	int id = 0;			// other: which value, for frame slots
};

bool
is(const Insn &in, const char *m)
{
	return in.mnemonic == m;
}

bool
constant(const Value &v, std::int64_t k)
{
	return v.kind == Value::constant && v.k == k;
}

// Each block's target, by the index of the instruction that opens it: past
// its end, or the loop's own start.
std::map<std::size_t, std::uint64_t>
block_targets(const std::vector<Insn> &l)
{
	std::map<std::size_t, std::uint64_t> targets;
	std::vector<std::size_t> open;
	for (std::size_t i = 0; i < l.size(); i++) {
		if (is(l[i], "block")) {
			open.push_back(i);
		} else if (is(l[i], "loop")) {
			targets[i] = l[i].addr;
			open.push_back(i);
		} else if (is(l[i], "end") && !open.empty()) {
			if (!is(l[open.back()], "loop"))
				targets[open.back()] = l[i].addr + l[i].bytes.size();
			open.pop_back();
		}
	}
	return targets;
}

// The signed LEB128 of `v` in exactly `n` bytes, or none if it needs more.
Bytes
sleb(std::int64_t v, std::size_t n)
{
	std::int64_t limit = std::int64_t(1) << (7 * n - 1);
	if (n == 0 || n > 5 || v < -limit || v >= limit)
		return {};
	Bytes b;
	for (std::size_t i = 0; i < n; i++, v >>= 7)
		b.push_back((v & 0x7F) | (i + 1 < n ? 0x80 : 0));
	return b;
}

// i32.const K: 41 and K in signed LEB128, re-encoded at the same length, for
// a longer or shorter instruction would shift every byte after it.
Bytes
constant_replaced(const Insn &in, std::int64_t k)
{
	if (in.bytes.size() < 2 || in.bytes[0] != 0x41)
		return {};
	Bytes b = sleb(k, in.bytes.size() - 1);
	if (b.empty())
		return {};
	b.insert(b.begin(), 0x41);
	return b;
}

std::vector<Insn>
Wasm32::normal_form(std::vector<Insn> l) const
{
	auto targets = block_targets(l);
	std::vector<std::size_t> open;		// the blocks around, by their index
	std::vector<Value> stack;
	std::map<std::string, Value> locals;
	std::map<std::pair<int, std::string>, Value> slots;
	int ids = 0;
	std::vector<Insn> out;
	struct Branch {
		std::size_t line;	// in out
		std::uint64_t to;
		std::string polarity;	// ",eq", ",ne" or none
	};
	std::vector<Branch> branches;

	auto fresh = [&] { Value v; v.id = ++ids; return v; };
	auto pop = [&] {
		if (stack.empty())
			return fresh();
		Value v = stack.back();
		stack.pop_back();
		return v;
	};
	auto push = [&](Value v) { stack.push_back(v); };
	// A constant stored, then loaded and returned, is one line.
	std::vector<bool> emitted(l.size());
	auto set = [&](const Value &v) {
		if (v.kind == Value::constant && !emitted[v.made]) {
			emitted[v.made] = true;
			out.push_back(l[v.made]);
		}
	};

	for (std::size_t i = 0; i < l.size(); i++) {
		const Insn &in = l[i];
		const std::string &m = in.mnemonic;
		if (m == "i32.const") {
			Value v;
			v.kind = Value::constant;
			v.k = signed_number(in.operands);
			v.made = i;
			push(v);
		} else if (m == "local.get") {
			auto found = locals.find(in.operands);
			push(found == locals.end() ? fresh() : found->second);
		} else if (m == "local.set") {
			locals[in.operands] = pop();
		} else if (m == "local.tee") {
			locals[in.operands] = stack.empty() ? fresh() : stack.back();
		} else if (m == "global.get") {
			push(fresh());
		} else if (m == "global.set" || m == "drop") {
			pop();
		} else if (m == "i32.load8_u" || m == "i32.load8_s") {
			pop();
			Value v;
			v.kind = Value::byte;
			push(v);
			out.push_back(in);
		} else if (m.rfind("i32.load", 0) == 0) {
			Value base = pop();
			auto found = slots.find({base.id, in.operands});
			push(found == slots.end() || base.id == 0 ? fresh() : found->second);
		} else if (m.rfind("i32.store", 0) == 0) {
			Value v = pop(), base = pop();
			if (base.id != 0)
				slots[{base.id, in.operands}] = v;
			set(v);
		} else if (m == "i64.const") {
			push(fresh());
		} else if (m.rfind("i64.load", 0) == 0) {
			pop();
			push(fresh());
		} else if (m.rfind("i64.store", 0) == 0) {
			pop();
			pop();
		} else if (m == "i32.shl" || m == "i32.shr_s" || m == "i32.shr_u") {
			Value by = pop(), v = pop();
			bool widening = constant(by, 24) &&
			    v.kind == (m == "i32.shl" ? Value::byte : Value::shifted_byte);
			Value r = fresh();
			if (widening)
				r.kind = m == "i32.shl" ? Value::shifted_byte : Value::byte;
			if (widening && m != "i32.shl")
				out.push_back(in);
			push(r);
		} else if (m == "i32.extend8_s") {
			Value v = pop();
			out.push_back(in);
			Value r = fresh();
			r.kind = v.kind == Value::byte ? Value::byte : Value::other;
			push(r);
		} else if (m == "i32.ne" || m == "i32.eq") {
			Value b = pop(), a = pop();
			Value r = fresh();
			const Value *k = b.kind == Value::constant ? &b :
			    a.kind == Value::constant ? &a : nullptr;
			if (k != nullptr) {
				Insn c = l[k->made];
				c.mnemonic = m;
				c.operands = std::to_string(k->k);
				out.push_back(c);
				r.kind = Value::compare;
				r.true_if_equal = m == "i32.eq";
			}
			push(r);
		} else if (m == "i32.and") {
			Value b = pop(), a = pop();
			// A compare's 0 or 1, masked to itself.
			if (a.kind == Value::compare && constant(b, 1))
				push(a);
			else if (b.kind == Value::compare && constant(a, 1))
				push(b);
			else
				push(fresh());
		} else if (m == "i32.eqz") {
			Value v = pop();
			if (v.kind == Value::compare)
				v.true_if_equal = !v.true_if_equal;
			else
				v = fresh();
			push(v);
		} else if (m == "i32.add" || m == "i32.sub" || m == "i32.mul" ||
		    m == "i32.or" || m == "i32.xor" || m == "i32.lt_s" || m == "i32.lt_u" ||
		    m == "i32.gt_s" || m == "i32.gt_u" || m == "i32.le_s" ||
		    m == "i32.le_u" || m == "i32.ge_s" || m == "i32.ge_u") {
			pop();
			pop();
			push(fresh());
		} else if (m == "block" || m == "loop") {
			open.push_back(i);
		} else if (m == "end") {
			if (!open.empty())
				open.pop_back();
		} else if (m == "br" || m == "br_if") {
			std::size_t depth = unsigned_number(in.operands);
			std::uint64_t to = l.back().addr;
			if (depth < open.size()) {
				auto target = targets.find(open[open.size() - 1 - depth]);
				if (target == targets.end())
					cannot_follow(in, "a branch out of a block that has no end");
				to = target->second;
			}
			Branch b{out.size(), to, ""};
			if (m == "br_if") {
				Value c = pop();
				if (c.kind == Value::compare)
					b.polarity = c.true_if_equal ? ",eq" : ",ne";
			}
			branches.push_back(b);
			out.push_back(in);
		} else if (m == "return") {
			set(pop());
			out.push_back(in);
		} else if (m == "call") {
			// Whatever it takes and gives, nothing after it is followed.
			stack.clear();
			out.push_back(in);
		} else if (m != "nop") {
			cannot_follow(in, "an instruction whose stack effect is not known here");
		}
	}
	// A branch lands on the first line at or after its target.
	for (const Branch &b : branches) {
		std::uint64_t lands = l.back().addr;
		for (const Insn &n : out)
			if (n.addr >= b.to && n.addr < lands)
				lands = n.addr;
		out[b.line].operands = hex(lands) + b.polarity;
	}
	return out;
}

bool
Wasm32::reads_byte(const Insn &in) const
{
	return is(in, "i32.load8_u") || is(in, "i32.load8_s");
}

bool
Wasm32::sign_extends(const Insn &in) const
{
	return is(in, "i32.shr_s") || is(in, "i32.load8_s") || is(in, "i32.extend8_s");
}

bool
Wasm32::compares_immediate(const Insn &in, std::int64_t &imm, int &bits) const
{
	if ((!is(in, "i32.ne") && !is(in, "i32.eq")) || in.operands.empty())
		return false;
	imm = signed_number(in.operands);
	bits = 32;
	return true;
}

bool
Wasm32::is_conditional_branch(const Insn &in) const
{
	return is(in, "br_if");
}

bool
Wasm32::branches_if_equal(const Insn &in) const
{
	const std::string &o = in.operands;
	return is(in, "br_if") && o.size() > 3 && o.compare(o.size() - 3, 3, ",eq") == 0;
}

bool
Wasm32::is_call(const Insn &in) const
{
	return is(in, "call") || is(in, "call_indirect");
}

std::uint64_t
Wasm32::branch_target(const Insn &in) const
{
	if (!is(in, "br") && !is(in, "br_if"))
		return 0;
	return unsigned_number(in.operands, 16);
}

bool
Wasm32::sets_return_value(const Insn &in, std::int64_t &imm) const
{
	if (!is(in, "i32.const"))
		return false;
	imm = signed_number(in.operands);
	return true;
}

Bytes
Wasm32::returning(const Insn &in, const Insn *, std::int32_t value) const
{
	std::int64_t now;
	return sets_return_value(in, now) ? constant_replaced(in, value) : Bytes{};
}

Bytes
Wasm32::comparing_with(const Insn &in, std::int32_t imm) const
{
	std::int64_t now;
	int bits;
	return compares_immediate(in, now, bits) ? constant_replaced(in, imm) : Bytes{};
}

// i32.shr_s is 75, i32.shr_u 76; i32.load8_s is 2C, i32.load8_u 2D with the
// same memory operands.  i32.extend8_s has no unsigned twin.
Bytes
Wasm32::zero_extending(const Insn &in) const
{
	Bytes b = in.bytes;
	if (b.empty())
		return {};
	if (is(in, "i32.shr_s") && b[0] == 0x75)
		b[0] = 0x76;
	else if (is(in, "i32.load8_s") && b[0] == 0x2C)
		b[0] = 0x2D;
	else
		return {};
	return b;
}

// i32.const value; return.  What follows is never reached, and a module
// validates it as such: it still reads as the instructions it was.
Bytes
Wasm32::returning_at_entry(std::int32_t value) const
{
	// Its shortest LEB128: one byte to five.
	Bytes b;
	for (std::size_t n = 1; b.empty() && n <= 5; n++)
		b = sleb(value, n);
	b.insert(b.begin(), 0x41);
	b.push_back(0x0F);
	return b;
}

Bytes
Wasm32::nop() const
{
	return {0x01};
}

// A local's index and a function's are the compiler's to number: clang 19
// numbers check's locals otherwise than clang 14 (local.set 64 there is
// local.set 54 here).  Only the opcode stays.
std::size_t
Wasm32::stable_bytes(const Insn &in) const
{
	const std::string &m = in.mnemonic;
	if (m.rfind("local.", 0) == 0 || m.rfind("global.", 0) == 0 || m == "call" ||
	    m == "call_indirect")
		return in.bytes.empty() ? 0 : 1;
	return in.bytes.size();
}

const Wasm32 the_isa;

}

const Isa &wasm32 = the_isa;
