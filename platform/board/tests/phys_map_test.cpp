// The physical address map: what a mapping of a base address range reaches.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstring>

#include <stdexcept>

#include "platform/board/chip_aperture.h"
#include "platform/board/chip_dma.h"
#include "platform/board/simulation.h"

namespace orvsim {
namespace {

class PhysMapTest : public ::testing::Test {
 protected:
  PhysMapTest() {
    BoardConfig config;
    config.memory_size = 64ull << 20;
    config.rom_size = 64 * 1024;
    config.rom_image = {0x55, 0xAA, 0x40};
    config.frame_buffer_base = 0xD0000000;
    config.register_base = 0xC0000000;
    config.rom_base = 0xC0100000;
    board = &sim.AddBoard(config);
  }
  PciBus& pci() { return sim.Pci(); }
  PhysicalMap& phys() { return sim.Phys(); }

  Simulation sim;
  Board* board = nullptr;
};

TEST_F(PhysMapTest, RangesResolveToTheirBoardKindAndOffset) {
  struct Row {
    uint64_t physical;
    uint64_t length;
    bool found;
    ResourceKind kind;
    uint64_t offset;
  };
  const Row rows[] = {
      {0xD0000000, 4096, true, ResourceKind::kMemory, 0},
      {0xD0000000 + (64ull << 20) - 4, 4, true, ResourceKind::kMemory, (64ull << 20) - 4},
      {0xD0000000 + (64ull << 20) - 4, 8, false, ResourceKind::kMemory, 0},  // runs past the end
      {0xD0000000 + (64ull << 20), 1, false, ResourceKind::kMemory, 0},
      {0xC0000000, 8192, true, ResourceKind::kRegisters, 0},
      {0xC0001FD4, 2, true, ResourceKind::kRegisters, 0x1FD4},
      {0xC0000000, 8193, false, ResourceKind::kRegisters, 0},
      {0xBFFFFFFF, 2, false, ResourceKind::kRegisters, 0},  // starts before the range
      {0xC0100000, 1, false, ResourceKind::kRom, 0},        // ROM not enabled yet
      {0xD0000000, 0, false, ResourceKind::kMemory, 0},     // empty range
      {0xFFFFFFFFFFFFFFFFull, 2, false, ResourceKind::kMemory, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << std::hex << row.physical << " + " << row.length);
    PhysTarget target;
    ASSERT_EQ(phys().Resolve(row.physical, row.length, &target), row.found);
    if (!row.found) continue;
    EXPECT_EQ(target.board, board);
    EXPECT_EQ(target.kind, row.kind);
    EXPECT_EQ(target.offset, row.offset);
  }
}

TEST_F(PhysMapTest, HostPointersReachTheBoardsBytes) {
  PhysTarget memory;
  ASSERT_TRUE(phys().Resolve(0xD0000000 + 0x1000, 16, &memory));
  memory.host[0] = 0x5A;
  EXPECT_EQ(board->Memory()[0x1000], 0x5A);

  PhysTarget regs;
  ASSERT_TRUE(phys().Resolve(0xC0000100, 4, &regs));
  board->RegWrite(0x100, 4, 0x11223344);
  EXPECT_EQ(regs.host[0], 0x44);

  // And back: a host address of a mapping names the register it touches.
  PhysTarget back;
  ASSERT_TRUE(phys().ResolveHost(regs.host + 2, 2, &back));
  EXPECT_EQ(back.board, board);
  EXPECT_EQ(back.kind, ResourceKind::kRegisters);
  EXPECT_EQ(back.offset, 0x102u);
  ASSERT_TRUE(phys().ResolveHost(board->Memory() + (64ull << 20) - 1, 1, &back));
  EXPECT_EQ(back.kind, ResourceKind::kMemory);
  int unrelated = 0;
  EXPECT_FALSE(phys().ResolveHost(&unrelated, sizeof unrelated, &back));
}

TEST_F(PhysMapTest, MemoryDecodeOffHidesEveryRange) {
  const PciLocation at = board->Location();
  pci().ConfigWrite(at, 0x30, 4, 0xC0100001);  // enable the ROM
  ASSERT_TRUE(phys().Resolve(0xC0100000, 3, nullptr));

  const uint32_t command = pci().ConfigRead(at, 0x04, 2);
  pci().ConfigWrite(at, 0x04, 2, command & ~kPciCommandMemory);
  EXPECT_FALSE(phys().Resolve(0xD0000000, 4, nullptr));
  EXPECT_FALSE(phys().Resolve(0xC0000000, 4, nullptr));
  EXPECT_FALSE(phys().Resolve(0xC0100000, 4, nullptr));

  pci().ConfigWrite(at, 0x04, 2, command | kPciCommandMemory);
  PhysTarget rom;
  ASSERT_TRUE(phys().Resolve(0xC0100000, 3, &rom));
  EXPECT_EQ(rom.kind, ResourceKind::kRom);
  EXPECT_EQ(rom.host[0], 0x55);
  EXPECT_EQ(rom.host[1], 0xAA);
  EXPECT_EQ(board->Rom()[3], 0xFF) << "past the image the ROM reads erased";
}

TEST_F(PhysMapTest, MovedRangeAnswersAtItsNewAddressOnly) {
  const PciLocation at = board->Location();
  pci().ConfigWrite(at, 0x14, 4, 0xE0000000);
  EXPECT_FALSE(phys().Resolve(0xC0000000, 4, nullptr));
  PhysTarget target;
  ASSERT_TRUE(phys().Resolve(0xE0000010, 4, &target));
  EXPECT_EQ(target.kind, ResourceKind::kRegisters);
  EXPECT_EQ(target.offset, 0x10u);
}

TEST(PhysMap, SixtyFourBitFrameBufferAbove4GiB) {
  Simulation sim;
  BoardConfig config;
  config.frame_buffer_64bit = true;
  config.memory_size = 256ull << 20;
  Board& board = sim.AddBoard(config);
  const uint64_t base = board.Pci().MemoryBarAddress(0x10);
  ASSERT_GT(base, 0xFFFFFFFFull);
  PhysTarget target;
  ASSERT_TRUE(sim.Phys().Resolve(base + (256ull << 20) - 64, 64, &target));
  EXPECT_EQ(target.kind, ResourceKind::kMemory);
  EXPECT_EQ(target.offset, (256ull << 20) - 64);
  EXPECT_FALSE(sim.Phys().Resolve(base & 0xFFFFFFFF, 4, nullptr)) << "the upper half counts";
}

TEST(PhysMap, ManyLargeBoardsStayCheapUntilTouched) {
  Simulation sim;
  for (int i = 0; i < 8; ++i) {
    BoardConfig config;
    config.memory_size = 256ull << 20;
    config.frame_buffer_64bit = true;
    sim.AddBoard(config);
  }
  for (size_t i = 0; i < sim.BoardCount(); ++i) {
    Board& board = sim.GetBoard(i);
    board.Memory()[0] = static_cast<uint8_t>(i);
    board.Memory()[board.MemorySize() - 1] = static_cast<uint8_t>(i + 1);
    EXPECT_EQ(board.Memory()[board.MemorySize() / 2], 0) << "fresh memory reads zero";
  }
  for (size_t i = 0; i < sim.BoardCount(); ++i) {
    PhysTarget target;
    const uint64_t base = sim.GetBoard(i).Pci().MemoryBarAddress(0x10);
    ASSERT_TRUE(sim.Phys().Resolve(base, 1, &target));
    EXPECT_EQ(target.board, &sim.GetBoard(i));
    EXPECT_EQ(*target.host, i);
  }
}

TEST(PhysMap, VgaPortsFollowIoDecodeAndClass) {
  Simulation sim;
  BoardConfig secondary;
  secondary.class_code = kClassOtherDisplay;
  sim.AddBoard(secondary);
  Board& vga = sim.AddBoard(BoardConfig{});
  PhysTarget target;
  ASSERT_TRUE(sim.Phys().ResolveVgaPort(0x3DA, 1, &target));
  EXPECT_EQ(target.board, &vga);
  EXPECT_EQ(target.offset, 0x1FDAu);
  EXPECT_FALSE(sim.Phys().ResolveVgaPort(0x3E0, 1, nullptr));
  EXPECT_FALSE(sim.Phys().ResolveVgaPort(0x3DF, 2, nullptr));

  const uint32_t command = sim.Pci().ConfigRead(vga.Location(), 0x04, 2);
  sim.Pci().ConfigWrite(vga.Location(), 0x04, 2, command & ~kPciCommandIo);
  EXPECT_FALSE(sim.Phys().ResolveVgaPort(0x3D4, 2, nullptr));
}

TEST(Simulation, CurrentIsTheNewestLiveSimulation) {
  EXPECT_EQ(Simulation::Current(), nullptr);
  {
    Simulation outer;
    EXPECT_EQ(Simulation::Current(), &outer);
    {
      Simulation inner;
      EXPECT_EQ(Simulation::Current(), &inner);
    }
    EXPECT_EQ(Simulation::Current(), &outer);
  }
  EXPECT_EQ(Simulation::Current(), nullptr);
}

// ---- Local memory, its two banks and the aperture windows ---------------------------------

TEST(LocalMemory, HasRoomForTheSecondBankOfEverySize) {
  const struct {
    uint64_t memory, local;
  } rows[] = {
      {1ull << 20, 0x8000000 + (1ull << 19)},
      {64ull << 20, 0xA000000},   // bank B: 0x8000000 .. +32 MB
      {128ull << 20, 0xC000000},  // bank B: 0x8000000 .. +64 MB
      {256ull << 20, 0x10000000},
      {512ull << 20, 512ull << 20},
  };
  for (const auto& row : rows) {
    Simulation sim;
    BoardConfig config;
    config.memory_size = row.memory;
    Board& board = sim.AddBoard(config);
    EXPECT_EQ(board.LocalMemorySize(), row.local) << row.memory;
    // The last byte of bank B is there and starts zero.
    const uint64_t lastOfBankB = kLocalBankB + row.memory / 2 - 1;
    ASSERT_LT(lastOfBankB, board.LocalMemorySize());
    EXPECT_EQ(board.LocalMemory()[lastOfBankB], 0);
    // Without windows the frame buffer shows local memory from 0.
    board.Memory()[row.memory - 1] = 0x5A;
    EXPECT_EQ(board.LocalMemory()[row.memory - 1], 0x5A) << row.memory;
  }
}

class MemoryWindowTest : public PhysMapTest {};

TEST_F(MemoryWindowTest, WindowShowsOtherLocalMemoryUntilUnmapped) {
  board->LocalMemory()[0x80000] = 0x11;
  board->MapMemoryWindow(0x80000, kLocalBankB + 0x3000, 0x2000);
  EXPECT_EQ(board->Memory()[0x80000], 0);  // bank B, not offset 0x80000
  board->Memory()[0x80004] = 0xA5;
  board->Memory()[0x81FFF] = 0xA6;
  EXPECT_EQ(board->LocalMemory()[kLocalBankB + 0x3004], 0xA5);
  EXPECT_EQ(board->LocalMemory()[kLocalBankB + 0x4FFF], 0xA6);
  board->Memory()[0x82000] = 0xA7;  // past the window: plain view
  EXPECT_EQ(board->LocalMemory()[0x82000], 0xA7);
  board->UnmapMemoryWindows();
  EXPECT_EQ(board->Memory()[0x80000], 0x11);
  EXPECT_EQ(board->LocalMemory()[kLocalBankB + 0x3004], 0xA5);  // kept

  // One window goes by its offset and length; the other stays.
  board->MapMemoryWindow(0x80000, kLocalBankB + 0x3000, 0x2000);
  board->MapMemoryWindow(0x90000, kLocalBankB, 0x1000);
  EXPECT_FALSE(board->UnmapMemoryWindow(0x80000, 0x1000)) << "no window of that length";
  EXPECT_EQ(board->Memory()[0x80004], 0xA5);
  EXPECT_TRUE(board->UnmapMemoryWindow(0x80000, 0x2000));
  EXPECT_EQ(board->Memory()[0x80000], 0x11);
  board->LocalMemory()[kLocalBankB + 0x10] = 0x12;
  EXPECT_EQ(board->Memory()[0x90010], 0x12);
  EXPECT_FALSE(board->UnmapMemoryWindow(0x80000, 0x2000));
  board->UnmapMemoryWindows();
  EXPECT_EQ(board->Memory()[0x90010], 0);

  EXPECT_THROW(board->MapMemoryWindow(0x80010, 0, 0x1000), std::invalid_argument);
  EXPECT_THROW(board->MapMemoryWindow((64ull << 20) - 0x1000, 0, 0x2000), std::invalid_argument);
  EXPECT_THROW(board->MapMemoryWindow(0, board->LocalMemorySize() - 0x1000, 0x2000),
               std::invalid_argument);
}

// Programs aperture slot `slot`: descriptor words first, key last.
void ProgramSlot(Board& board, unsigned slot, uint32_t offset, uint32_t desc0) {
  const uint32_t reg = kApertureSlotStride * slot;
  board.RegWrite(reg + 4, 4, desc0);
  board.RegWrite(reg + 8, 4, 0);  // plain layout
  board.RegWrite(reg + 12, 4, 0);
  board.RegWrite(reg, 4, offset | kApertureKeyEnable);
}

TEST_F(MemoryWindowTest, AWindowFollowsItsDescriptorWrittenAfterTheKey) {
  ApertureWindows windows(*board);
  // Key first, then the descriptor words, as the kernel programs a slot;
  // then the same slot moved to another surface by its address word alone.
  const uint32_t reg = kApertureSlotStride * 2;
  board->RegWrite(reg, 4, 0x40000 | kApertureKeyEnable);
  board->RegWrite(reg + 4, 4, kLocalBankB + 0x8000);
  board->RegWrite(reg + 8, 4, 0);
  board->RegWrite(reg + 12, 4, 0);
  board->Memory()[0x40010] = 0x5A;
  EXPECT_EQ(board->LocalMemory()[kLocalBankB + 0x8010], 0x5A);
  board->RegWrite(reg + 4, 4, 0x200000);
  board->Memory()[0x40010] = 0x6B;
  EXPECT_EQ(board->LocalMemory()[0x200010], 0x6B);
  EXPECT_EQ(board->LocalMemory()[kLocalBankB + 0x8010], 0x5A);
}

// A pointer taken once (as a driver keeps its mapping) sees the window a
// slot's words name as soon as the slot is programmed, key first or last,
// with the register guard's dummy writes between the words; a partly
// programmed slot settles at any other register access.
TEST_F(MemoryWindowTest, ACachedPointerSeesEachSlotOnceProgrammed) {
  ApertureWindows windows(*board);
  uint8_t* const fb = board->Memory();
  struct Case {
    const char* name;
    bool keyFirst;
    bool guard;
  };
  const Case cases[] = {{"key first", true, false},
                        {"key first, guarded", true, true},
                        {"key last, guarded", false, true}};
  uint32_t local = 0x100000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t reg = kApertureSlotStride * 3;
    auto write = [&](uint32_t at, uint32_t value) {
      if (c.guard) board->RegWrite(kDmaRegGuard, 4, 0);
      board->RegWrite(at, 4, value);
    };
    if (c.keyFirst) write(reg, 0x40000 | kApertureKeyEnable);
    write(reg + 4, local);
    write(reg + 8, 0);
    write(reg + 12, 0);
    if (!c.keyFirst) write(reg, 0x40000 | kApertureKeyEnable);
    fb[0x40010] = 0x70;
    EXPECT_EQ(board->LocalMemory()[local + 0x10], 0x70);
    local += 0x100000;
  }
  // The address word alone, then a register read: the window follows.
  board->RegWrite(kApertureSlotStride * 3 + 4, 4, 0x600000);
  board->RegRead(kDmaRegGuard, 4);
  fb[0x40020] = 0x71;
  EXPECT_EQ(board->LocalMemory()[0x600020], 0x71);
  // Disabling the slot gives the plain view back at once.
  board->RegWrite(kApertureSlotStride * 3, 4, 0);
  fb[0x40030] = 0x72;
  EXPECT_EQ(board->LocalMemory()[0x40030], 0x72);
  EXPECT_EQ(board->LocalMemory()[0x600030], 0);
}

// Two enabled slots at one offset: the view shows the first of them in
// slot order, the one Resolve decodes, and the window reaches on to the
// next higher offset; once the first moves away the second shows.
TEST_F(MemoryWindowTest, SlotsOfOneOffsetShowTheFirstInSlotOrder) {
  ApertureWindows windows(*board);
  ProgramSlot(*board, 0, 0x40000, 0x100000);
  ProgramSlot(*board, 1, 0x40000, 0x200000);
  ProgramSlot(*board, 2, 0x80000, 0x300000);
  uint32_t local = 0;
  ASSERT_TRUE(ApertureSlots(*board).Resolve(0x40010, &local));
  EXPECT_EQ(local, 0x100010u);
  board->Memory()[0x40010] = 0x31;
  board->Memory()[0x7FFFF] = 0x32;
  EXPECT_EQ(board->LocalMemory()[0x100010], 0x31);
  EXPECT_EQ(board->LocalMemory()[0x13FFFF], 0x32);
  EXPECT_EQ(board->LocalMemory()[0x200010], 0);
  board->RegWrite(0, 4, 0x20000 | kApertureKeyEnable);
  ASSERT_TRUE(ApertureSlots(*board).Resolve(0x40010, &local));
  EXPECT_EQ(local, 0x200010u);
  board->Memory()[0x40010] = 0x33;
  EXPECT_EQ(board->LocalMemory()[0x200010], 0x33);
  EXPECT_EQ(board->LocalMemory()[0x100010], 0x31);
}

// Slot words written while the windows are held are stored, and the view
// stays as it was until the release, which shows what the words say then.
TEST_F(MemoryWindowTest, HeldWindowsFollowTheSlotWordsAtTheirRelease) {
  ApertureWindows windows(*board);
  ProgramSlot(*board, 0, 0x40000, 0x100000);
  windows.Hold();
  board->RegWrite(0, 4, 0);                    // the window leaves slot 0 ...
  ProgramSlot(*board, 1, 0x40000, 0x100000);  // ... for slot 1
  ProgramSlot(*board, 2, 0x80000, 0x300000);  // and a new one
  EXPECT_EQ(board->Peek(kApertureSlotStride * 2, 4), 0x80000 | kApertureKeyEnable);
  board->Memory()[0x80010] = 0x41;  // still slot 0's window, to the end
  EXPECT_EQ(board->LocalMemory()[0x140010], 0x41);
  windows.Release();
  board->Memory()[0x40010] = 0x42;
  board->Memory()[0x80010] = 0x43;
  EXPECT_EQ(board->LocalMemory()[0x100010], 0x42);
  EXPECT_EQ(board->LocalMemory()[0x300010], 0x43);
  EXPECT_EQ(board->LocalMemory()[0x140010], 0x41);
  // Released, every slot write moves the windows again.
  board->RegWrite(kApertureSlotStride * 2, 4, 0);
  board->Memory()[0x80010] = 0x44;
  EXPECT_EQ(board->LocalMemory()[0x140010], 0x44);
}

TEST_F(MemoryWindowTest, ProcessorWritesThroughApertureWindowsLandInEitherBank) {
  ApertureWindows windows(*board);
  ProgramSlot(*board, 0, 0x0, 0x100000);                // bank A surface
  ProgramSlot(*board, 1, 0x80000, kLocalBankB + 0x4000);  // bank B surface
  board->Memory()[0x10] = 0x21;
  board->Memory()[0x80000 + 0x10] = 0x42;
  board->Memory()[0x7FFFF] = 0x43;  // the first window ends at the second
  EXPECT_EQ(board->LocalMemory()[0x100010], 0x21);
  EXPECT_EQ(board->LocalMemory()[kLocalBankB + 0x4010], 0x42);
  EXPECT_EQ(board->LocalMemory()[0x17FFFF], 0x43);
  uint32_t local = 0;
  ASSERT_TRUE(ApertureSlots(*board).Resolve(0x80010, &local));
  EXPECT_EQ(local, kLocalBankB + 0x4010);

  // The DMA engine reads what the processor wrote through the window.
  DmaEngine engine(*board);
  const uint32_t packet[] = {0x212121C6, 0xCAFE};
  memcpy(board->Memory() + 0x80100, packet, sizeof(packet));
  engine.Execute(kLocalBankB + 0x4100, kLocalBankB + 0x4108, kBusLocal);
  EXPECT_EQ(engine.Writes(), (std::vector<DmaEngine::RegWrite>{{0x1318, 0xCAFE}}));

  // A key written 0 turns its window off: the window below reaches on, as
  // the chip decodes it; with no window left the plain view is back.
  board->RegWrite(kApertureSlotStride * 1, 4, 0);
  ASSERT_TRUE(ApertureSlots(*board).Resolve(0x80010, &local));
  EXPECT_EQ(local, 0x180010u);
  board->LocalMemory()[0x180010] = 0x66;
  EXPECT_EQ(board->Memory()[0x80010], 0x66);
  board->RegWrite(0, 4, 0);
  board->LocalMemory()[0x80010] = 0x77;
  EXPECT_EQ(board->Memory()[0x80010], 0x77);
  EXPECT_EQ(board->LocalMemory()[kLocalBankB + 0x4010], 0x42);
}

// A surface may lie at any address its descriptor word holds (the heaps
// align it to 64 bytes or so), which the model cannot map a page at a time:
// the window holds a copy that meets local memory at every register access,
// the way processor writes posted before an access reach the chip, and a
// read after the engine's work sees what it wrote.
TEST_F(MemoryWindowTest, AWindowOntoAnAddressThatIsNotPageAlignedMeetsTheChipAtRegisterAccesses) {
  constexpr uint32_t kSurface = kLocalBankB + 0x2800;
  board->LocalMemory()[kSurface + 0x10] = 0x11;
  board->LocalMemory()[kSurface + 0x1FF0] = 0x12;  // in the next local page
  ApertureWindows windows(*board);
  // A plain buffer there (no size in its slot) keeps the plain view.
  ProgramSlot(*board, 0, 0x40000, kSurface);
  board->Memory()[0x40010] = 0x22;
  EXPECT_EQ(board->LocalMemory()[0x40010], 0x22);
  board->Memory()[0x40010] = 0;
  // A surface of 256 pixels of 4 bytes, 16 rows: four pages.
  board->RegWrite(8, 4, 48u << 24 | 1u << 16 | 256);
  board->RegWrite(12, 4, 16);
  EXPECT_EQ(board->Memory()[0x40010], 0x11);
  EXPECT_EQ(board->Memory()[0x41FF0], 0x12);

  // The processor writes; the next register access carries it to the chip,
  // also across a local page boundary.
  board->Memory()[0x40020] = 0x5A;
  board->Memory()[0x41800] = 0x5B;
  (void)board->RegRead(0x450, 4);
  EXPECT_EQ(board->LocalMemory()[kSurface + 0x20], 0x5A);
  EXPECT_EQ(board->LocalMemory()[kSurface + 0x1800], 0x5B);
  EXPECT_EQ(board->LocalMemory()[0x40020], 0) << "not the plain view's byte";

  // The DMA engine reads commands the processor wrote through the window.
  const uint32_t packet[] = {0x212121C6, 0xCAFE};
  memcpy(board->Memory() + 0x40100, packet, sizeof(packet));
  (void)board->RegRead(0x450, 4);
  DmaEngine engine(*board);
  engine.Execute(kSurface + 0x100, kSurface + 0x108, kBusLocal);
  EXPECT_EQ(engine.Writes(), (std::vector<DmaEngine::RegWrite>{{0x1318, 0xCAFE}}));

  // The chip writes; a byte the processor wrote meanwhile elsewhere keeps
  // the processor's value, and both sides agree after the access.
  board->LocalMemory()[kSurface + 0x30] = 0x6B;
  board->Memory()[0x40031] = 0x6C;
  board->RegWrite(0x384, 4, 0);
  EXPECT_EQ(board->Memory()[0x40030], 0x6B);
  EXPECT_EQ(board->LocalMemory()[kSurface + 0x31], 0x6C);
  EXPECT_EQ(board->Memory()[0x40020], 0x5A);

  // The window goes with its key; what the processor wrote last is kept.
  board->Memory()[0x40040] = 0x7C;
  board->RegWrite(0, 4, 0);
  EXPECT_EQ(board->LocalMemory()[kSurface + 0x40], 0x7C);
  board->LocalMemory()[0x40040] = 0x7D;
  EXPECT_EQ(board->Memory()[0x40040], 0x7D) << "the plain view is back";
  EXPECT_EQ(board->Memory()[0x44000], 0) << "the window ended after the surface";
}

// Apply works from the slot words as they stand, also when they were
// poked behind the hooks (as a harness that keeps the board between runs
// leaves them) or written again unchanged.
TEST_F(MemoryWindowTest, ApplyTakesSlotWordsPokedBehindTheHooks) {
  ApertureWindows windows(*board);
  board->Poke(4, 4, 0x300000);
  board->Poke(0, 4, 0x20000 | kApertureKeyEnable);
  board->Memory()[0x20010] = 0x31;
  EXPECT_EQ(board->LocalMemory()[0x300010], 0) << "not applied yet";
  windows.Apply();
  board->Memory()[0x20010] = 0x32;
  EXPECT_EQ(board->LocalMemory()[0x300010], 0x32);
  board->RegWrite(4, 4, 0x300000);  // the same word again
  board->Memory()[0x20014] = 0x33;
  EXPECT_EQ(board->LocalMemory()[0x300014], 0x33);
  board->Poke(0, 4, 0);
  windows.Apply();
  board->Memory()[0x20010] = 0x34;
  EXPECT_EQ(board->LocalMemory()[0x20010], 0x34) << "the plain view is back";
  EXPECT_EQ(board->LocalMemory()[0x300010], 0x32);
}

// The window of a surface shows its rows as wide as the chip lays them out,
// which may be wider than the surface.
TEST(ApertureSlot, TheExtentTakesTheRowsAsTheChipLaysThemOut) {
  struct Row {
    uint32_t desc1, desc2;
    uint64_t extent;
  };
  const Row rows[] = {
      {48u << 24 | 1u << 16 | 100, 50, 128ull * 4 * 50},           // rows rounded up to 32 pixels
      {48u << 24 | 1u << 16 | 128, 50, 128ull * 4 * 50},
      {32u << 24 | 2u << 16 | 100, 50, 128ull * 2 * 50},           // tiled: a power of two
      {16u << 24 | 4u << 16 | 20, 3u << 16 | 8, 32ull * 1 * 8 * 3}, // at least 32, every slice
      {48u << 24 | 1u << 16 | 0x2000 | 5, 2, 8192ull * 4 * 2},      // the fixed pitch
      {48u << 24 | 0u << 16 | 100, 50, 0},                         // a plain buffer: no size
      {7u << 24 | 1u << 16 | 100, 50, 0},                          // a format the chip does not draw
  };
  for (const Row& r : rows) {
    ApertureSlot slot;
    slot.desc1 = r.desc1;
    slot.desc2 = r.desc2;
    EXPECT_EQ(slot.Extent(), r.extent) << std::hex << r.desc1;
  }
}

TEST_F(MemoryWindowTest, AWindowShowsEveryRowOfASurfaceWiderThanItsWidth) {
  ApertureWindows windows(*board);
  // 100 pixels of 4 bytes in rows of 512 bytes, 50 rows: 25,600 bytes, of
  // which 100 x 4 x 50 would end in the fifth page.
  const uint32_t reg = kApertureSlotStride * 3;
  board->RegWrite(reg + 4, 4, 0x300000);
  board->RegWrite(reg + 8, 4, 48u << 24 | 1u << 16 | 100);
  board->RegWrite(reg + 12, 4, 50);
  board->RegWrite(reg, 4, 0x100000 | kApertureKeyEnable);
  const uint32_t lastPixel = 49 * 512 + 99 * 4;
  board->Memory()[0x100000 + lastPixel] = 0x3C;
  EXPECT_EQ(board->LocalMemory()[0x300000 + lastPixel], 0x3C);
  // The page after the last row keeps the plain view.
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  const uint64_t after = 0x100000 + (25600 + page - 1) / page * page;
  board->Memory()[after] = 0x4D;
  EXPECT_EQ(board->LocalMemory()[after], 0x4D);
}

}  // namespace
}  // namespace orvsim
