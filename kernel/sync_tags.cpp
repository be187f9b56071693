/*
 * Hands out DMA sync tags, queues each with an optional display event, and carries those events
 * out once the engine reports their tag passed. EmitTag takes the next tag from the shared
 * counter, pushes it onto the SyncTagRing with its event slot, and writes the packet into the
 * stream. PostEvent first fills and takes an event slot, so that slot is taken by the time its tag
 * is served. ServePassedTags runs from the engine interrupt: it pops passed tags from the ring's
 * head and either selects the displayed buffer at once or arms a vertical-blank flip event. Every
 * change to the ring or a slot is copied into the shared block right after it is made.
 */
#include "kernel/sync_tags.h"

#include "core/bm_packets.h"
#include "core/common_data.h"
#include "core/pdev.h"
#include "core/regs/display.h"
#include "core/regs/dma.h"
#include "core/shared_word.h"
#include "kernel/dma_streams.h"
#include "kernel/flip_controller.h"
#include "kernel/interrupts.h"
#include "kernel/kernel_wait.h"
#include "kernel/register_guard.h"

namespace {

// HasPassed works with this distance: tag 0xFFFFFFF0 against engine tag 0x10 differs by
// 0xFFFFFFE0, at least this much, so it has passed; tag 0x20 against 0x10 differs by 0x10, so it
// has not.
constexpr uint32_t kTagWrapDistance = 0x80000001;
constexpr uint32_t kSlotAreaOffset = offsetof(SharedLockedData_t, syncTagEvents);

}  // namespace

uint32_t TakeNextTag(SharedLockedData_t* shared) {
  // The kind bits are cleared before stepping, so the next tag is derived from the counter's tag
  // number only.
  const uint32_t tag = BmNextSyncTag(ReadShared(&shared->syncTagCounter) & ~kSyncTagIgnoredBits);
  shared->syncTagCounter = tag;
  return tag;
}

// ---- SyncTagRing ---------------------------------------------------------------------------------

void SyncTagRing::Construct(SharedSyncTagRing* mirror, uint64_t ownerBus) {
  for (uint32_t i = 0; i < kSyncTagRingEntries; ++i) {
    tags_[i] = 0;
    slots_[i] = kNoEventSlot;
  }
  head_ = tail_ = 0;
  __atomic_store_n(&count_, 0, __ATOMIC_SEQ_CST);
  lastPushed_ = 0;
  mirror_ = mirror;
  if (mirror_ == nullptr) return;
  mirror_->ownerLow = static_cast<uint32_t>(ownerBus);
  mirror_->ownerHigh = static_cast<uint32_t>(ownerBus >> 32);
  // The copy's entries get tag 0 and slot offset 0 here, since every slot was just set to
  // kNoEventSlot.
  for (uint32_t i = 0; i < kSyncTagRingEntries; ++i) Mirror(i);
  mirror_->head = mirror_->tail = 0;
  mirror_->count = 0;
  mirror_->unused = 0;
}

void SyncTagRing::Mirror(uint32_t index) {
  if (mirror_ == nullptr) return;
  SharedSyncTagEntry& entry = mirror_->entries[index];
  entry.tag = tags_[index];
  entry.unused = 0;
  // The copy holds the slot's byte offset in the block. Each event is 32 bytes, so slot 2 becomes
  // the area offset plus 64.
  entry.slotLow = slots_[index] == kNoEventSlot
                      ? 0
                      : kSlotAreaOffset + slots_[index] * static_cast<uint32_t>(kSyncTagEventSize);
  entry.slotHigh = 0;
}

bool SyncTagRing::HasPassed(uint32_t tag, uint32_t engineTag) {
  return tag <= engineTag || tag - engineTag >= kTagWrapDistance;
}

bool SyncTagRing::Push(uint32_t tag, uint32_t slot) {
  if (!IsNotFull()) return false;
  // A tag below the last one pushed means the counter wrapped. Waiting for the ring to drain keeps
  // every queued entry on the same side of the wrap.
  if (Count() > 0 && tag < lastPushed_ &&
      !KernelWait("sync tag ring after a wrap", [&] { return Count() == 0; })) {
    return false;
  }
  const uint32_t index = tail_;
  tags_[index] = tag;
  slots_[index] = slot;
  Mirror(index);
  tail_ = (index + 1) % kSyncTagRingEntries;
  lastPushed_ = tag;
  // Count is raised only after the entry and tail are written. PopPassed checks the count first,
  // so it never reads an entry that is only half written.
  const int32_t count = OsInterlockedIncrement(&count_);
  if (mirror_ != nullptr) {
    mirror_->tail = tail_;
    mirror_->count = count;
  }
  return true;
}

bool SyncTagRing::PopPassed(uint32_t engineTag, uint32_t* slot) {
  if (Count() == 0) return false;
  const uint32_t index = head_;
  // Only the head is checked, so entries behind an unpassed head wait even if their own tags have
  // passed.
  if (!HasPassed(tags_[index], engineTag)) return false;
  *slot = slots_[index];
  tags_[index] = 0;
  slots_[index] = kNoEventSlot;
  Mirror(index);
  head_ = (index + 1) % kSyncTagRingEntries;
  const int32_t count = OsInterlockedDecrement(&count_);
  if (mirror_ != nullptr) {
    mirror_->head = head_;
    mirror_->count = count;
  }
  return true;
}

// ---- SyncTagManager ------------------------------------------------------------------------------

SyncTagManager::SyncTagManager(CommonData* c, uint32_t u)
    : common(c), unit(u), shared_(c->sharedLocked) {
  // The block's physical address is recorded in the ring copy as its owner.
  ring_.Construct(reinterpret_cast<SharedSyncTagRing*>(shared_->syncTagRing),
                  ReadShared(&shared_->blockPhysAddr));
  for (uint32_t i = 0; i < kSyncTagEventCount; ++i) {
    slots_[i] = EventSlot{};
    __atomic_store_n(&slots_[i].free, 1, __ATOMIC_SEQ_CST);
    MirrorSlot(i);
  }
}

void SyncTagManager::MirrorSlot(uint32_t slot) {
  auto* mirror = reinterpret_cast<SharedSyncTagEvent*>(shared_->syncTagEvents[slot]);
  const EventSlot& s = slots_[slot];
  mirror->zero = 0;
  // The copy shows only the free bit as kEventSlotFree. Word[1] of the copy holds the event's
  // flags.
  mirror->flags = __atomic_load_n(&s.free, __ATOMIC_SEQ_CST) != 0 ? kEventSlotFree : 0;
  mirror->kind = s.kind;
  mirror->bufferSlot = s.event.bufferSlot;
  mirror->word[0] = s.event.word1;
  mirror->word[1] = s.event.flags;
  mirror->word[2] = s.event.word3;
  mirror->displayMask = s.event.displayMask;
}

bool SyncTagManager::SlotFree(uint32_t slot) const {
  return slot < kSyncTagEventCount && __atomic_load_n(&slots_[slot].free, __ATOMIC_SEQ_CST) != 0;
}

uint32_t SyncTagManager::FindFreeEventSlot() const {
  for (uint32_t i = 0; i < kSyncTagEventCount; ++i)
    if (SlotFree(i)) return i;
  return kNoEventSlot;
}

void SyncTagManager::FreeSlot(uint32_t slot) {
  __atomic_store_n(&slots_[slot].free, 1, __ATOMIC_SEQ_CST);
  MirrorSlot(slot);
}

bool SyncTagManager::EmitTag(uint32_t slot, BmPrimInt* stream, bool event, uint32_t* tag) {
  // The ring is checked before reserving, so a full ring costs no stream room.
  if (stream == nullptr || !ring_.IsNotFull()) return false;
  const uint32_t words = event ? kEventTagWords : kPlainTagWords;
  uint32_t* at = stream->Reserve(words);
  if (at == nullptr) return false;
  // The raw counter is saved so that a failed push can put it back, leaving the tag unused.
  const uint32_t before = ReadShared(&shared_->syncTagCounter);
  const uint32_t next = TakeNextTag(shared_);
  if (!ring_.Push(next, slot)) {
    // The room is taken already: it becomes padding, and the tag unused.
    BmWriteFill(at, words);
    shared_->syncTagCounter = before;
    return false;
  }
  // The value is read once and used for both the packet index and the word.
  const TagValue v = ReadTagValue(shared_);
  if (event) {
    uint32_t* end =
        BmWriteEventTag(at, next | kTagEvent, kTag2dControl, next | kTagProgress, v.index, v.word, kEventPauseWord);
    BmWriteFill(end, kEventTagFillWords);
    ++stream->eventCount;
    stream->modeFlags |= kStreamEventsPending;
  } else {
    BmWriteSyncTag(at, next | kTagPlain, v.index, v.word, kTag2dControl);
  }
  if (tag != nullptr) *tag = next;
  return true;
}

bool SyncTagManager::PostEvent(BmPrimInt* stream, const SyncTagEvent& event) {
  const uint32_t slot = FindFreeEventSlot();
  if (slot == kNoEventSlot) return false;
  EventSlot& s = slots_[slot];
  // The slot is marked taken and copied before its tag is emitted, because the tag can be served
  // from interrupt context as soon as it is queued.
  __atomic_store_n(&s.free, 0, __ATOMIC_SEQ_CST);
  s.kind = 0;
  s.event = event;
  MirrorSlot(slot);
  if (!EmitTag(slot, stream, true, nullptr)) {
    FreeSlot(slot);
    return false;
  }
  stream->Kick();
  return true;
}

void SyncTagManager::CarryOut(const EventSlot& slot) {
  const SyncTagEvent& e = slot.event;
  // A sync of 1 makes the display latch the slot at its vertical blank, and 0 latches it at once.
  const uint32_t sync = (e.flags & kEventFlagNoVSync) ? 0 : 1;
  if (e.flags & kEventFlagAtOnce) {
    if (common->flipController != nullptr)
      common->flipController->SelectDisplayedBuffer(e.displayMask, e.bufferSlot, sync);
    return;
  }
  // At the next vertical blank of each controller that shows the displays.
  InterruptManager* interrupts = common->interruptManager;
  if (interrupts == nullptr) return;
  // Each controller's share of the mask arms that controller's own vertical-blank source. An event
  // whose mask was emptied by DropDisplayEvents arms nothing and selects nothing.
  const uint32_t parts[2] = {e.displayMask & kDisplaysOfController0, e.displayMask & kDisplaysOfController1};
  for (uint32_t source = kSourceVBlank0; source <= kSourceVBlank1; ++source) {
    if (parts[source] == 0) continue;
    InterruptSource& s = interrupts->sources[source];
    s.flip.displayMask = parts[source];
    s.flip.bufferSlot = e.bufferSlot;
    s.flip.syncFlag = sync;
    s.EnableEvent(kEventFlip, true);
  }
}

void SyncTagManager::ServePassedTags() {
  // The engine tag is read once, so one call serves only the tags passed by that moment.
  const uint32_t engine = EngineTag();
  uint32_t slot = kNoEventSlot;
  while (ring_.PopPassed(engine, &slot)) {
    // Slots that are out of range or already free are skipped, but their ring entries are still
    // popped.
    if (slot >= kSyncTagEventCount || SlotFree(slot)) continue;
    if (slots_[slot].kind == 0) CarryOut(slots_[slot]);
    FreeSlot(slot);
  }
}

void SyncTagManager::DropDisplayEvents(uint32_t bufferSlot, uint32_t mask) {
  if (bufferSlot == 0) return;
  for (uint32_t i = 0; i < kSyncTagEventCount; ++i) {
    if (SlotFree(i) || slots_[i].kind != 0) continue;
    SyncTagEvent& e = slots_[i].event;
    // The display latch takes the slot's low two bits (a client's own
    // post may name any number).
    if ((e.bufferSlot & kDisplaySlotMask) != bufferSlot || (e.displayMask & mask) == 0) continue;
    e.displayMask &= ~mask;
    MirrorSlot(i);
  }
}

uint32_t SyncTagManager::EngineTag() const {
  // In post DMA mode the reached tag comes from the block's completed-tag word. Otherwise it comes
  // from the sync-tag register.
  const uint32_t reached = ReadShared(&shared_->dmaMode) == kDmaModePost
                               ? ReadShared(&shared_->completedTag)
                               : KernelReadRegister(common, kRegSyncTagReached);
  return reached & ~kSyncTagIgnoredBits;
}

bool ORVVideoTagPassed(uint32_t tag, uint32_t engineTag, uint32_t lastIssued) {
  // With 100 last issued, tag 90 has passed only while the engine tag is between 90 and 100.
  if (tag <= lastIssued) return tag <= engineTag && engineTag <= lastIssued;
  // With tag 0xFFFFFFF0 and 5 last issued, the tag has passed when the engine tag is at least
  // 0xFFFFFFF0 or at most 5.
  return engineTag >= tag || engineTag <= lastIssued;
}

bool SyncTagManager::WaitForTag(uint32_t tag) const {
  return KernelWait("sync tag wait", [&] {
    // The counter is read again on each poll, so the window's upper end grows as tags are issued
    // during the wait.
    return ORVVideoTagPassed(tag, EngineTag(), ReadShared(&shared_->syncTagCounter));
  });
}

// ---- Component entry 13 --------------------------------------------------------------------------

bool InitSyncTagManager(PDEV* pdev) {
  // Later device objects of the board share the first one's manager.
  if (!pdev->IsFirstForBoard()) return true;
  CommonData* common = pdev->common;
  common->syncTagManager = new SyncTagManager(common, pdev->unit);
  if (common->syncTagManager == nullptr) return false;
  if (common->interruptManager != nullptr)
    common->interruptManager->sources[kSourceEngine].EnableEvent(kEventTags, true);
  return true;
}

void CleanupSyncTagManager(PDEV* pdev) {
  if (!pdev->IsFirstForBoard()) return;
  CommonData* common = pdev->common;
  // The tag events are turned off before the manager is deleted, so the engine source no longer
  // has them enabled once it is gone.
  if (common->interruptManager != nullptr)
    common->interruptManager->sources[kSourceEngine].DisableEvent(kEventTags, true);
  delete common->syncTagManager;
  common->syncTagManager = nullptr;
}
