// A bare Z80 with 64 KiB of RAM and the AY ports of the Spectrum 128 and of Turbo Sound, for
// running the export's players: calls a routine, counts its T-states and records the register
// writes it makes to each chip.
#pragma once

#include <z80ex/z80ex.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "player/registers.h"

namespace nebrix::test_support {

class ZXMachine {
 public:
  static constexpr uint16_t kReturnAddress = 0x0000;  // a call ends when it returns here

  ZXMachine() {
    cpu_ = z80ex_create(&ZXMachine::MemRead, this, &ZXMachine::MemWrite, this, &ZXMachine::PortRead,
                        this, &ZXMachine::PortWrite, this, &ZXMachine::IntRead, this);
  }
  ~ZXMachine() { z80ex_destroy(cpu_); }
  ZXMachine(const ZXMachine&) = delete;
  ZXMachine& operator=(const ZXMachine&) = delete;

  std::array<uint8_t, 65536> memory{};

  // What one chip was sent during the last call: the last value of each register, -1 if none.
  struct TChipWrites {
    std::array<int, 16> value;
    std::array<int, 16> count;
  };
  std::array<TChipWrites, 2> writes{};
  std::vector<std::string> problems;     // port writes that are not AY register writes
  std::vector<long>* profile = nullptr;  // when set: T-states spent at each instruction address

  void Load(uint16_t address, std::span<const uint8_t> bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) memory[static_cast<uint16_t>(address + i)] = bytes[i];
  }
  uint16_t Word(uint16_t address) const {
    return static_cast<uint16_t>(memory[address] | memory[static_cast<uint16_t>(address + 1)] << 8);
  }

  // Calls the routine at `address` with HL and DE set and the stack at `stack`; returns the
  // T-states it took, or -1 if it had not returned after `limit` T-states.
  long Call(uint16_t address, uint16_t stack, uint16_t hl = 0, uint16_t de = 0,
            bool interruptsEnabled = false, long limit = 2'000'000) {
    for (auto& w : writes) {
      w.value.fill(-1);
      w.count.fill(0);
    }
    problems.clear();
    const uint16_t sp = static_cast<uint16_t>(stack - 2);
    memory[sp] = kReturnAddress & 0xFF;
    memory[static_cast<uint16_t>(sp + 1)] = kReturnAddress >> 8;
    z80ex_set_reg(cpu_, regSP, sp);
    z80ex_set_reg(cpu_, regPC, address);
    z80ex_set_reg(cpu_, regHL, hl);
    z80ex_set_reg(cpu_, regDE, de);
    z80ex_set_reg(cpu_, regIX, 0x1234);
    z80ex_set_reg(cpu_, regIY, 0x5C3A);
    z80ex_set_reg(cpu_, regIFF1, interruptsEnabled);
    z80ex_set_reg(cpu_, regIFF2, interruptsEnabled);
    long t = 0;
    while (z80ex_get_reg(cpu_, regPC) != kReturnAddress || z80ex_last_op_type(cpu_) != 0) {
      const uint16_t pc = z80ex_get_reg(cpu_, regPC);
      const int dt = z80ex_step(cpu_);
      if (profile) (*profile)[pc] += dt;
      t += dt;
      if (t > limit) return -1;
    }
    return t;
  }
  uint16_t Reg(Z80_REG_T r) const { return z80ex_get_reg(cpu_, r); }

  // The registers chip c was sent in the last call, register 13 as kNoNewShape when not written;
  // false when a register 0..12 was not written exactly once or 13 more than once.
  bool Frame(int c, std::array<uint8_t, 14>& regs) const {
    const TChipWrites& w = writes[c];
    for (int r = 0; r < 13; ++r) {
      if (w.count[r] != 1) return false;
      regs[r] = static_cast<uint8_t>(w.value[r]);
    }
    if (w.count[13] > 1 || w.count[14] || w.count[15]) return false;
    regs[13] = w.count[13] ? static_cast<uint8_t>(w.value[13]) : kNoNewShape;
    return true;
  }

 private:
  static Z80EX_BYTE MemRead(Z80EX_CONTEXT*, Z80EX_WORD addr, int, void* self) {
    return static_cast<ZXMachine*>(self)->memory[addr];
  }
  static void MemWrite(Z80EX_CONTEXT*, Z80EX_WORD addr, Z80EX_BYTE value, void* self) {
    static_cast<ZXMachine*>(self)->memory[addr] = value;
  }
  static Z80EX_BYTE PortRead(Z80EX_CONTEXT*, Z80EX_WORD, void*) { return 0xFF; }
  static void PortWrite(Z80EX_CONTEXT*, Z80EX_WORD port, Z80EX_BYTE value, void* self) {
    static_cast<ZXMachine*>(self)->Out(port, value);
  }
  static Z80EX_BYTE IntRead(Z80EX_CONTEXT*, void*) { return 0xFF; }

  void Out(uint16_t port, uint8_t value) {
    if (port == 0xFFFD) {
      // Turbo Sound: 0xFF selects chip 1, 0xFE chip 2; other values select a register.
      if (value == 0xFF || value == 0xFE)
        chip_ = value == 0xFF ? 0 : 1;
      else if (value < 16)
        register_[chip_] = value;
      else
        problems.push_back("register select " + std::to_string(value));
    } else if (port == 0xBFFD) {
      TChipWrites& w = writes[chip_];
      w.value[register_[chip_]] = value;
      ++w.count[register_[chip_]];
    } else {
      problems.push_back("write to port " + std::to_string(port));
    }
  }

  Z80EX_CONTEXT* cpu_;
  int chip_ = 0;
  std::array<int, 2> register_{};
};

}  // namespace nebrix::test_support
