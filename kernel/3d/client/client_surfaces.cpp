// A 3D client's surfaces and textures, the device-wide masters of the
// shared kinds, and the tokens that reach client surfaces (10 and 55).
#include "kernel/3d/client/client_surfaces.h"

#include <string.h>

#include "core/common_data.h"
#include "core/driver_switches.h"
#include "core/mm_block.h"
#include "core/os.h"
#include "core/pdev.h"
#include "core/regs/engine2d.h"
#include "kernel/3d/client/client_context.h"
#include "kernel/3d/client/client_request.h"
#include "kernel/3d/client/token_interpreter.h"
#include "kernel/3d/engine/hw_state_block.h"
#include "kernel/3d/surfaces/blit_engine.h"
#include "kernel/3d/surfaces/buffer_ring.h"
#include "kernel/3d/surfaces/format_catalogue.h"
#include "kernel/3d/surfaces/resource_table.h"
#include "kernel/3d/surfaces/surface3d.h"
#include "kernel/3d/surfaces/surface_access.h"
#include "kernel/3d/surfaces/surface_fill.h"
#include "kernel/flip_controller.h"

namespace {

// The resource type every client surface, level and master is created, destroyed and looked up
// under, both in the client's resource table and in the device-wide one.
constexpr uint32_t kClientResourceType = 1;
// The raster operation both fills here pass: ClientObject::Fill and the zeroing of a new master.
constexpr uint32_t kFillMode = 192;
// Side of a compression block in texels: compressed levels are stored in whole blocks, so their
// heights and widths round up to multiples of this.
constexpr uint32_t kBlockSide = 4;
// Formats that never take the engine's plain copy.
constexpr uint32_t kFormatBlitOnlyA = 13;
constexpr uint32_t kFormatBlitOnlyB = 14;
// A colour source into this format takes the second level-copy state.
constexpr uint32_t kFormatSecondState = 31;
// A colour source copied into a format of this class takes the first level-copy state.
constexpr uint32_t kClassFour = 4;
// Formats UseTextiled never lays out in tiles.
constexpr uint32_t kFormatUntiledA = 41;
constexpr uint32_t kFormatUntiledB = 42;
// Every level and face of a texture.
constexpr uint32_t kMaxLevelSurfaces = kClientMaxLevels * 6;

// The entry levelIds_ holds for an id that is reserved: a marker cast from a constant, not an
// object, so it is only compared and never dereferenced.
ClientObject* Placeholder() { return reinterpret_cast<ClientObject*>(kLevelIdPlaceholder); }

// Block-compressed by format class; a surface without a format counts as uncompressed.
bool IsCompressed(const Surface3d* s) { return s->format != nullptr && s->format->formatClass == kClassBlockCompressed; }
// A bordered surface stores two more columns and rows than its width and height, e.g. 64 wide is
// stored as 66.
uint32_t StoredWidth(const Surface3d* s) { return s->Bordered() ? s->width + 2 : s->width; }
uint32_t StoredHeight(const Surface3d* s) { return s->Bordered() ? s->height + 2 : s->height; }

// How a level lies in memory from its processor address: rows of bytes at
// a stride, slices at a stride.
struct LevelLayout {
  // Bytes of one row that hold data, which may be fewer than the row stride.
  uint64_t rowBytes = 0;
  uint64_t rows = 0;
  uint64_t rowStride = 0;
  uint64_t slices = 1;
  uint64_t sliceStride = 0;
  // Packed size without the strides' padding: what Save copies out and RecreateSurface copies
  // back, level after level.
  uint64_t Bytes() const { return rowBytes * rows * slices; }
  // Bytes from the first row to the end of the last.
  uint64_t Span() const {
    // E.g. 3 rows of 64 bytes at a 256-byte stride in one slice: 2 * 256 + 64 = 576 bytes from the
    // first row's start to the last row's end, the room a lock must have.
    if (rows == 0 || slices == 0) return 0;
    return (slices - 1) * sliceStride + (rows - 1) * rowStride + rowBytes;
  }
};

// Bytes from one slice to the next: pitch times stored rows, where a compressed level's rows round
// up to whole blocks, e.g. a stored height of 6 gives 8 * pitch.
uint64_t SlicePitchOf(const Surface3d* s) {
  const uint64_t rows = IsCompressed(s) ? (uint64_t{StoredHeight(s)} + kBlockSide - 1) / kBlockSide * kBlockSide
                                        : StoredHeight(s);
  return uint64_t{s->pitch} * rows;
}

// Rows are block rows for a compressed level (one stride covers four texel rows) and texel rows
// otherwise.
LevelLayout LayoutOf(const Surface3d* s) {
  LevelLayout l;
  const uint64_t width = StoredWidth(s);
  if (IsCompressed(s)) {
    // Each 4x4 block holds 16 texels of bitsPerPixel bits, i.e. bitsPerPixel * 2 bytes; e.g. width
    // 10 at 4 bits gives 3 blocks of 8 bytes, 24 bytes a row.
    l.rowBytes = (width + kBlockSide - 1) / kBlockSide * (uint64_t{s->bitsPerPixel} * 2);
    l.rows = (uint64_t{StoredHeight(s)} + kBlockSide - 1) / kBlockSide;
    l.rowStride = uint64_t{s->pitch} * kBlockSide;
  } else {
    // E.g. 100 texels at 24 bits give 300 bytes.
    l.rowBytes = width * s->bitsPerPixel / 8;
    l.rows = StoredHeight(s);
    l.rowStride = s->pitch;
  }
  // A row is never taken as longer than its stride, so copying it cannot run into the next row.
  if (l.rowBytes > l.rowStride) l.rowBytes = l.rowStride;
  // A depth of 0 counts as one slice.
  l.slices = s->depth != 0 ? s->depth : 1;
  l.sliceStride = SlicePitchOf(s);
  return l;
}

// Bytes of memory from a level's processor address to the end of its block.
uint64_t LevelRoom(const Surface3d* s) {
  // A clone has no block of its own and lies in its master's.
  const MmBlock* b = s->block != nullptr ? s->block : (s->master != nullptr ? s->master->block : nullptr);
  if (b == nullptr) return 0;
  // A texture level lies at its entry's offset inside the set, the set at its own offset inside
  // the block; a plain surface starts at the block's start.
  uint64_t offset = s->inSet ? uint64_t{s->levelEntry.offset} + s->setOffset : 0;
  // A small level lies at its place in the set's packed area.
  if (s->inSet && s->levelEntry.packIndex != kNotPacked) offset += s->levelEntry.packOffset;
  if (s->view.active) offset += s->view.offset;
  // Zero, not a wrapped value, when the offset lies past the block's end; callers then refuse
  // every copy.
  return b->size > offset ? b->size - offset : 0;
}

// The level surface of any surface (the set's for a texture level).
Surface3d* LevelOfSurface(Surface3d* s, bool texture, uint32_t faces, uint32_t level, uint32_t face) {
  // Level 0 of a non-texture, or of a surface without a set, is the surface itself; no other level
  // exists for it.
  if (s == nullptr || face >= faces) return nullptr;
  TextureSurfaceSet* set = s->set;
  if (!texture || set == nullptr) return level == 0 ? s : nullptr;
  if (level >= kClientMaxLevels) return nullptr;
  // Levels count down from the set's largest bucket: with largest 9 and smallest 7, level 2 is
  // bucket 7 and level 3 (bucket 6) does not exist.
  const int64_t bucket = int64_t{set->largest} - level;
  if (bucket < set->smallest || bucket < 0) return nullptr;
  return set->Level(face, static_cast<uint32_t>(bucket));
}

// A processor lock of one level surface: its address (0 when none).
uint64_t LockSurfaceCpu(Surface3d* s, uint64_t* bus) {
  // The bus address stays 0 for a ring surface, whose ring lock gives only a processor address.
  if (bus != nullptr) *bus = 0;
  if (s == nullptr || s->MemoryKind() == kMemoryKindNone) return 0;
  if (s->ring != nullptr) return reinterpret_cast<uintptr_t>(s->ring->Lock(false, false));
  return s->Lock(bus);
}

// The unlock must match how the lock was taken: a ring always unlocks through its ring; otherwise
// a written level takes Unlock and a read one UnlockRead.
void UnlockSurfaceCpu(Surface3d* s, bool written) {
  if (s->ring != nullptr) {
    s->ring->Unlock();
  } else if (written) {
    s->Unlock();
  } else {
    s->UnlockRead();
  }
}

SharedSurfaces3d* SharedOf(PDEV* device) { return device != nullptr ? device->sharedSurfaces3d : nullptr; }

// Takes down one kind's master and zeroes its clone count; called when the last clone goes, when a
// new clone fails and at device clean-up.
void DestroyMaster(SharedSurfaces3d* shared, PDEV* device, SharedKind3d kind) {
  Surface3d*& master = shared->masters[kind];
  if (master == nullptr) return;
  // The back buffer hands back the display buffer slot its creation took, and only when one was
  // actually taken.
  if (kind == kSharedBackBuffer) {
    if (shared->flipSlotTaken && shared->flips != nullptr && device != nullptr)
      shared->flips->AbandonBuffer(static_cast<uint32_t>(shared->flipSlot), device->displayMask);
    shared->flipSlot = -1;
    shared->flipSlotTaken = 0;
  }
  if (kind == kSharedPrimary) shared->primaryState = -1;
  // A master created in the device-wide table leaves it by its handle, which frees that handle
  // too; one without a handle is destroyed directly.
  if (shared->table != nullptr && master->resourceHandle != 0) {
    shared->table->DestroyResource(kClientResourceType, master->resourceHandle);
  } else {
    DestroySurface3d(master);
  }
  master = nullptr;
  shared->counts[kind] = 0;
}

}  // namespace

// ---- Info ---------------------------------------------------------------------------------------

bool ClientSurfaceInfo::FromDescription(PDEV* device, const ClientSurfaceDescription& d, ClientSurfaceInfo* out) {
  // Builds into a local and writes *out only once every check passed, so a refused description
  // leaves *out untouched.
  ClientSurfaceInfo info;
  if (device == nullptr || device->formatCatalogue == nullptr) return false;
  // (x & (x - 1)) is non-zero when two or more bits are set, e.g. 0b0110 & 0b0101 = 0b0100, so
  // this admits no shared kind or exactly one.
  const uint32_t shared = d.flags & kDescSharedKinds;
  const bool texture = d.kind == kDescKindTexture || d.kind == kDescKindVolume || d.kind == kDescKindCube;
  // One device-wide kind at most, and never a texture: a master is one
  // surface.
  if ((shared & (shared - 1)) != 0 || (texture && shared != 0)) return false;
  if (texture) info.flagsA |= kInfoTexture;
  if (d.kind == kDescKindVolume) info.flagsA |= kInfoVolume;
  if (d.kind == kDescKindCube) info.flagsA |= kInfoCube;
  if (d.flags & kDescMipmapped) info.flagsA |= kInfoMipmapped;
  if (d.flags & kDescSharedOne) info.flagsA |= kInfoSharedOne;
  if (d.flags & kDescSharedTwo) info.flagsA |= kInfoSharedTwo;
  if (d.flags & kDescVideoOnly) info.flagsA |= kInfoVideoOnly;
  if (d.flags & kDescBordered) info.flagsA |= kInfoBordered;
  if (d.flags & kDescExtra) info.flagsB |= kInfoExtra;
  if (d.flags & kDescPrimary) info.flagsB |= kInfoPrimary;
  if (d.flags & kDescBackBuffer) info.flagsB |= kInfoBackBuffer;
  info.owner = device;
  info.common = device->common;
  // Primary and back buffer take the blit engine's format and the mode's virtual size; the
  // description's format, size and levels are not read for them.
  if (d.flags & (kDescPrimary | kDescBackBuffer)) {
    BlitEngine3d* engine = BlitEngineOf(device);
    info.format = engine != nullptr ? device->formatCatalogue->Find(engine->formatCode) : nullptr;
    info.width = device->mode.virtualWidth;
    info.height = device->mode.virtualHeight;
  } else {
    info.format = device->formatCatalogue->FindByClientFormat(d.format);
    info.width = d.width;
    if (d.height != 0) info.height = d.height;
    if (d.depth != 0) info.depth = d.depth;
    // The description gives the level count minus one (0: one level); adding in 64 bits keeps
    // 0xFFFFFFFF from wrapping to 0.
    const uint64_t levels = uint64_t{d.levels} + 1;
    if (levels > kClientMaxLevels) return false;
    info.levels = static_cast<uint32_t>(levels);
  }
  // Height and depth keep the info's defaults when the description gives 0; a missing format or
  // zero width or height still refuses.
  if (info.format == nullptr || info.width == 0 || info.height == 0) return false;
  if (info.width > kMaxSurfaceSide || info.height > kMaxSurfaceSide || info.depth > kMaxSurfaceDepth) return false;
  *out = info;
  return true;
}

// Only the kinds a surface shows are derived: no shared-kind or video-only flag is set, so
// SharedKind() of the result is kSharedNone.
ClientSurfaceInfo ClientSurfaceInfo::FromSurface(Surface3d* s) {
  ClientSurfaceInfo info;
  info.format = s->format;
  info.firstLevelId = s->resourceHandle;
  info.width = s->width;
  info.height = s->height;
  info.depth = s->depth;
  if (s->set != nullptr) {
    info.flagsA |= kInfoTexture;
    // Levels of a set span its buckets, e.g. largest 9 and smallest 7 give 3.
    info.levels = static_cast<uint32_t>(s->set->largest - s->set->smallest + 1);
    if (info.levels > 1) info.flagsA |= kInfoMipmapped;
  }
  if (s->SurfaceClass() == kSurfaceVolume) info.flagsA |= kInfoVolume;
  if (s->SurfaceClass() == kSurfaceCubeLevel) info.flagsA |= kInfoCube;
  if (s->Bordered()) info.flagsA |= kInfoBordered;
  info.owner = s->owner;
  info.common = s->owner != nullptr ? s->owner->common : nullptr;
  return info;
}

// With several kind flags set the first of this order wins; FromDescription admits only one.
SharedKind3d ClientSurfaceInfo::SharedKind() const {
  if (flagsA & kInfoSharedOne) return kSharedOne;
  if (flagsA & kInfoSharedTwo) return kSharedTwo;
  if (flagsB & kInfoPrimary) return kSharedPrimary;
  if (flagsB & kInfoBackBuffer) return kSharedBackBuffer;
  return kSharedNone;
}

// Later tests override earlier ones: display wins over plain, texture and shared-one usage, and
// the tiled usage decided last wins over a texture's.
void ClientSurfaceInfo::ToCreateRequest(SurfaceCreateRequest* request) const {
  *request = SurfaceCreateRequest();
  uint32_t usage = kUsageIndexPlain;
  if (flagsA & kInfoTexture) usage = kUsageIndexTexture;
  if (flagsA & kInfoSharedOne) usage = kUsageIndexSharedOne;
  if (flagsB & (kInfoPrimary | kInfoBackBuffer)) {
    usage = kUsageIndexDisplay;
    // Only the primary asks to be displayed; a back buffer carries the display flags alone.
    request->flags2 = static_cast<uint8_t>(kDisplayFlags2 | ((flagsB & kInfoPrimary) != 0 ? kRequestDisplayed : 0));
  } else if (flagsA & kInfoVideoOnly) {
    usage = kUsageIndexVideoOnly;
  }
  request->width = width;
  request->height = height;
  request->levels = levels;
  request->depth = depth;
  request->format = format;
  // Asks the table for the handle firstLevelId names, 0 leaving the choice to the table.
  request->fixedHandle = firstLevelId;
  if (flagsA & kInfoVolume) request->placement |= kSetVolume;
  if (flagsA & kInfoCube) request->placement |= kSetCube;
  // Levels are a texture's: a plain surface, and every clone of a master,
  // is one surface whatever the flag says.
  if ((flagsA & kInfoMipmapped) != 0 && (flagsA & kInfoTexture) != 0) request->placement |= kSetMipChain;
  if (flagsA & kInfoBordered) request->placement |= kRequestBordered;
  // A texture's levels live in a set even when it has one level.
  if ((flagsA & kInfoTexture) != 0 && (request->placement & kSetAny) == 0) request->placement |= kSetMipChain;
  // Tiling is chosen only for a texture not restricted to video memory, when the UseTextiled
  // switch is present and non-zero, its format is not 32 bits a texel and not one of the two
  // untiled formats.
  if ((flagsA & kInfoTexture) != 0 && (flagsA & kInfoVideoOnly) == 0 && common != nullptr && format != nullptr &&
      common->driverSwitches != nullptr && common->driverSwitches->UseTextiled != nullptr &&
      common->driverSwitches->UseTextiled->GetValue() != 0 && format->bitsPerPixel != 32 &&
      format->code != kFormatUntiledA && format->code != kFormatUntiledB)
    usage = kUsageIndexTiled;
  request->surfaceType = usage;
}

// The reverse of FromDescription's flag mapping; among the kinds, cube wins over volume and volume
// over texture.
void ClientSurfaceInfo::ToDescription(ClientSurfaceDescription* d) const {
  uint32_t flags = 0;
  if (flagsA & kInfoVideoOnly) flags |= kDescVideoOnly;
  if (flagsA & kInfoSharedOne) flags |= kDescSharedOne;
  if (flagsA & kInfoMipmapped) flags |= kDescMipmapped;
  if (flagsA & kInfoBordered) flags |= kDescBordered;
  if (flagsB & kInfoExtra) flags |= kDescExtra;
  if (flagsB & kInfoPrimary) flags |= kDescPrimary;
  if (flagsA & kInfoSharedTwo) flags |= kDescSharedTwo;
  if (flagsB & kInfoBackBuffer) flags |= kDescBackBuffer;
  d->flags = flags;
  d->kind = kDescKindPlain;
  if (flagsA & kInfoTexture) d->kind = kDescKindTexture;
  if (flagsA & kInfoVolume) d->kind = kDescKindVolume;
  if (flagsA & kInfoCube) d->kind = kDescKindCube;
  // A surface without a format reports client format 0.
  d->format = format != nullptr ? FormatCatalogue::ToClientFormat(format->code) : 0;
  d->width = width;
  d->height = height;
  d->depth = depth;
  d->levels = levels;
}

// ---- Objects ------------------------------------------------------------------------------------

Surface3d* ClientObject::LevelSurface(uint32_t level, uint32_t face) const {
  return LevelOfSurface(surface, (info.flagsA & kInfoTexture) != 0, info.Faces(), level, face);
}

// One level for anything without a set or not a texture; a set's span is clamped to
// 1..kClientMaxLevels.
uint32_t ClientObject::LevelCount() const {
  if (surface == nullptr || surface->set == nullptr || (info.flagsA & kInfoTexture) == 0) return 1;
  const int64_t count = int64_t{surface->set->largest} - surface->set->smallest + 1;
  return count < 1 ? 1 : count > kClientMaxLevels ? kClientMaxLevels : static_cast<uint32_t>(count);
}

// One level of an object is locked at a time; the lock record gives the level and face, and gets
// back pitch, slice pitch and bus address, while the processor address is returned (0: refused).
uint64_t ClientObject::LockLevel(ClientSurfaceLock* lock) {
  Surface3d* level = LevelSurface(lock->level, lock->face);
  if (level == nullptr) return 0;
  // The level is looked up first, so a request naming no level leaves an earlier lock as it was; a
  // good one unlocks the earlier level before locking.
  if (locked != nullptr) Unlock();
  uint64_t bus = 0;
  const uint64_t cpu = LockSurfaceCpu(level, &bus);
  if (cpu == 0) return 0;
  locked = level;
  // Slice pitch is reported only for textures, and as 0 when it does not fit the record's 32-bit
  // field.
  const uint64_t slice = (info.flagsA & kInfoTexture) != 0 ? SlicePitchOf(level) : 0;
  lock->pitch = level->pitch;
  lock->slicePitch = slice <= 0xFFFFFFFFu ? static_cast<uint32_t>(slice) : 0;
  lock->address = bus;
  return cpu;
}

// The lock is forgotten before unlocking, so a second Unlock does nothing; a level is always
// unlocked as written.
void ClientObject::Unlock() {
  if (locked == nullptr) return;
  Surface3d* level = locked;
  locked = nullptr;
  if (surface != nullptr && level->MemoryKind() != kMemoryKindNone) UnlockSurfaceCpu(level, true);
}

// Drops any lock, then destroys the surface only when the object owns it: a texture by deleting
// its set, which holds its levels, anything else directly.
void ClientObject::Release(SharedSurfaces3d* shared) {
  Unlock();
  if (!ownsSurface || surface == nullptr) return;
  Surface3d* s = surface;
  surface = nullptr;
  if (s->set != nullptr && (info.flagsA & kInfoTexture) != 0) {
    delete s->set;
  } else {
    DestroySurface3d(s);
  }
  const SharedKind3d kind = info.SharedKind();
  // A shared kind's clone count goes down; the last clone takes the device-wide master with it.
  if (kind == kSharedNone || shared == nullptr || shared->counts[kind] == 0) return;
  if (--shared->counts[kind] == 0) DestroyMaster(shared, info.owner, kind);
}

// Recorded in the info as well, so RecreateSurface applies the same value to the surface
// re-created after a loss.
void ClientObject::SetSurfaceValue(uint32_t value) {
  info.flagsB |= kInfoValueSet;
  info.surfaceValue = value;
  Surface3dSetExpandedKey(surface, value, kUsageTexture);
}

// The box is six words (left, top, front, right, bottom, back); a fill takes the rectangle of
// words 0, 1, 3 and 4, and front and back are not read.
bool ClientObject::Fill(uint32_t value, const uint32_t* box, uint32_t mask) {
  if (surface == nullptr || box == nullptr) return false;
  SurfaceFillRequest request;
  request.rect[0] = box[0];
  request.rect[1] = box[1];
  request.rect[2] = box[3];
  request.rect[3] = box[4];
  request.value = value;
  request.mask = mask;
  request.rop = kFillMode;
  return surface->Fill(request);
}

// Same box layout as Fill: each side's rectangle is left, top, right, bottom from words 0, 1, 3
// and 4.
bool ClientObject::CopyRect(ClientObject* source, const uint32_t* sourceBox, const uint32_t* destinationBox,
                            uint32_t level, uint32_t face, uint32_t mask) {
  if (source == nullptr || sourceBox == nullptr || destinationBox == nullptr) return false;
  LevelCopyRequest request;
  const uint32_t* boxes[2] = {sourceBox, destinationBox};
  int32_t* rects[2] = {request.source, request.destination};
  for (int i = 0; i < 2; ++i) {
    rects[i][0] = static_cast<int32_t>(boxes[i][0]);
    rects[i][1] = static_cast<int32_t>(boxes[i][1]);
    rects[i][2] = static_cast<int32_t>(boxes[i][3]);
    rects[i][3] = static_cast<int32_t>(boxes[i][4]);
  }
  return CopyLevel(source, &request, level, face, mask);
}

namespace {

// A rectangle (or box) clipped to a surface's stored extent; false when
// nothing is left.
bool ClipTo(const Surface3d* s, int64_t* l, int64_t* t, int64_t* r, int64_t* b, int64_t* f, int64_t* k) {
  // Lower edges are clamped at 0 and upper edges at the stored width, height and depth; left, top
  // and front are not raised above the upper edges, so an inverted or fully outside box gives
  // false.
  if (*l < 0) *l = 0;
  if (*t < 0) *t = 0;
  if (*f < 0) *f = 0;
  if (*r > StoredWidth(s)) *r = StoredWidth(s);
  if (*b > StoredHeight(s)) *b = StoredHeight(s);
  if (*k > s->depth) *k = s->depth;
  return *r > *l && *b > *t && *k > *f;
}

// The processor's copy between a source and a destination rectangle (or
// box) of equal extent: both clipped to their surfaces, the extent the
// smaller of the two. What it gives back: the source and destination
// origins and the extent; false when nothing is left.
struct CpuRegion {
  int64_t sx, sy, sz, dx, dy, dz, w, h, d;
};

// A rectangle copy is one slice (front 0, back 1); a box copy takes fronts and backs from words 4
// and 5 of the boxes.
bool CpuRegionOf(const Surface3d* src, const Surface3d* dst, const LevelCopyRequest& r, CpuRegion* out) {
  const bool box = (r.flags & kLevelCopyBox) != 0;
  int64_t s[6], d[6];
  for (int i = 0; i < 4; ++i) {
    s[i] = box ? r.sourceBox[i] : r.source[i];
    d[i] = box ? r.destinationBox[i] : r.destination[i];
  }
  s[4] = box ? r.sourceBox[4] : 0;
  s[5] = box ? r.sourceBox[5] : 1;
  d[4] = box ? r.destinationBox[4] : 0;
  d[5] = box ? r.destinationBox[5] : 1;
  if (!ClipTo(src, &s[0], &s[1], &s[2], &s[3], &s[4], &s[5])) return false;
  if (!ClipTo(dst, &d[0], &d[1], &d[2], &d[3], &d[4], &d[5])) return false;
  CpuRegion g;
  g.sx = s[0], g.sy = s[1], g.sz = s[4];
  g.dx = d[0], g.dy = d[1], g.dz = d[4];
  // E.g. a source clipped to 64 wide and a destination 100 wide copy 64 columns from each origin;
  // no stretching on the processor path.
  g.w = s[2] - s[0] < d[2] - d[0] ? s[2] - s[0] : d[2] - d[0];
  g.h = s[3] - s[1] < d[3] - d[1] ? s[3] - s[1] : d[3] - d[1];
  g.d = s[5] - s[4] < d[5] - d[4] ? s[5] - s[4] : d[5] - d[4];
  *out = g;
  return true;
}

// Both sides in processor-only memory: rows copied from lock to lock.
bool CopyBetweenCpu(Surface3d* dst, Surface3d* src, const LevelCopyRequest& r) {
  CpuRegion g;
  if (!CpuRegionOf(src, dst, r, &g)) return true;
  // Only uncompressed formats of the same whole-byte texel size are copied row by row.
  if (IsCompressed(src) || IsCompressed(dst) || src->bitsPerPixel != dst->bitsPerPixel || src->bitsPerPixel < 8)
    return false;
  const uint64_t bpp = src->bitsPerPixel / 8;
  const uint64_t rowBytes = uint64_t(g.w) * bpp;
  const uint64_t srcSlice = SlicePitchOf(src), dstSlice = SlicePitchOf(dst);
  // Offset just past the last copied byte of each side, checked against the bytes its block has
  // left.
  const uint64_t srcEnd = (uint64_t(g.sz + g.d) - 1) * srcSlice + (uint64_t(g.sy + g.h) - 1) * src->pitch +
                          uint64_t(g.sx) * bpp + rowBytes;
  const uint64_t dstEnd = (uint64_t(g.dz + g.d) - 1) * dstSlice + (uint64_t(g.dy + g.h) - 1) * dst->pitch +
                          uint64_t(g.dx) * bpp + rowBytes;
  if (srcEnd > LevelRoom(src) || dstEnd > LevelRoom(dst)) return false;
  const uint64_t from = LockSurfaceCpu(src, nullptr);
  if (from == 0) return false;
  // A copy within one surface locks it once and uses one address; memmove keeps overlapping rows
  // intact.
  const uint64_t to = src == dst ? from : LockSurfaceCpu(dst, nullptr);
  if (to == 0) {
    UnlockSurfaceCpu(src, false);
    return false;
  }
  for (int64_t z = 0; z < g.d; ++z) {
    for (int64_t y = 0; y < g.h; ++y) {
      const uint64_t at = uint64_t(g.sz + z) * srcSlice + uint64_t(g.sy + y) * src->pitch + uint64_t(g.sx) * bpp;
      const uint64_t into = uint64_t(g.dz + z) * dstSlice + uint64_t(g.dy + y) * dst->pitch + uint64_t(g.dx) * bpp;
      memmove(reinterpret_cast<uint8_t*>(to) + into, reinterpret_cast<const uint8_t*>(from) + at, rowBytes);
    }
  }
  if (src != dst) UnlockSurfaceCpu(dst, true);
  // The source is unlocked as written when it is also the destination.
  UnlockSurfaceCpu(src, src == dst);
  return true;
}

// One side in processor-only memory: the other side's transfer with the
// locked side as its client memory.
bool CopyThroughTransfer(Surface3d* dst, Surface3d* src, const LevelCopyRequest& r, bool fromSystem) {
  CpuRegion g;
  if (!CpuRegionOf(src, dst, r, &g)) return true;
  Surface3d* system = fromSystem ? src : dst;
  Surface3d* other = fromSystem ? dst : src;
  const uint64_t cpu = LockSurfaceCpu(system, nullptr);
  if (cpu == 0) return false;
  SurfaceLockRequest q;
  // 0 writes the client memory into the other surface; kLockRead reads the other surface into the
  // client memory.
  q.direction = fromSystem ? 0 : kLockRead;
  q.clientAddress = cpu;
  q.clientPitch = system->pitch;
  const uint64_t slice = SlicePitchOf(system);
  q.clientSlicePitch = slice <= 0xFFFFFFFFu ? static_cast<uint32_t>(slice) : 0;
  q.clientSize = LevelRoom(system);
  // The client-side origin is the system side's, the surface-side origin
  // the other's.
  const int64_t cx = fromSystem ? g.sx : g.dx, cy = fromSystem ? g.sy : g.dy, cz = fromSystem ? g.sz : g.dz;
  const int64_t px = fromSystem ? g.dx : g.sx, py = fromSystem ? g.dy : g.sy, pz = fromSystem ? g.dz : g.sz;
  if ((r.flags & kLevelCopyBox) != 0) {
    q.flags = kLockBox;
    // Write: the box names the client side; read: the surface side.
    const int64_t bx = fromSystem ? cx : px, by = fromSystem ? cy : py, bz = fromSystem ? cz : pz;
    q.box[0] = static_cast<uint32_t>(bx);
    q.box[1] = static_cast<uint32_t>(by);
    q.box[2] = static_cast<uint32_t>(bx + g.w);
    q.box[3] = static_cast<uint32_t>(by + g.h);
    q.box[4] = static_cast<uint32_t>(bz);
    q.box[5] = static_cast<uint32_t>(bz + g.d);
    q.boxDestX = static_cast<uint32_t>(fromSystem ? px : cx);
    q.boxDestY = static_cast<uint32_t>(fromSystem ? py : cy);
    q.boxDestZ = static_cast<uint32_t>(fromSystem ? pz : cz);
  } else {
    const int64_t bx = fromSystem ? cx : px, by = fromSystem ? cy : py;
    q.source[0] = static_cast<int32_t>(bx);
    q.source[1] = static_cast<int32_t>(by);
    q.source[2] = static_cast<int32_t>(bx + g.w);
    q.source[3] = static_cast<int32_t>(by + g.h);
    q.destX = static_cast<uint32_t>(fromSystem ? px : cx);
    q.destY = static_cast<uint32_t>(fromSystem ? py : cy);
  }
  const bool ok = other->LockWithRequest(&q);
  // The processor-only side is unlocked as written only when it received the data (a read from the
  // other surface).
  UnlockSurfaceCpu(system, !fromSystem);
  return ok;
}

}  // namespace

// Chooses the path by where the two levels lie: a processor copy when both are processor-only, a
// transfer when one is, otherwise the engine's copy or its blit.
bool ClientObject::CopyLevel(ClientObject* sourceObject, LevelCopyRequest* request, uint32_t level, uint32_t face,
                             uint32_t mask) {
  if (sourceObject == nullptr || request == nullptr) return false;
  Surface3d* dst = LevelSurface(level, face);
  Surface3d* src = sourceObject->LevelSurface(level, face);
  if (dst == nullptr || src == nullptr || src->format == nullptr || dst->format == nullptr) return false;
  // The bordered flag comes from the source level alone.
  if (src->Bordered()) request->flags |= kLevelCopyBordered;
  const bool srcCpu = src->MemoryKind() == kBlockKindCpuOnly;
  const bool dstCpu = dst->MemoryKind() == kBlockKindCpuOnly;
  if (srcCpu && dstCpu) return CopyBetweenCpu(dst, src, *request);
  if (srcCpu) {
    request->direction = kLevelCopyFromSystem;
    return CopyThroughTransfer(dst, src, *request, true);
  }
  if (dstCpu) {
    request->direction = kLevelCopyToSystem;
    return CopyThroughTransfer(dst, src, *request, false);
  }
  const FormatDescriptor* sf = src->format;
  const FormatDescriptor* df = dst->format;
  // The same descriptor, or two colour formats whose red masks match, count as one format for the
  // plain copy.
  const bool sameFormat = sf == df || (sf->formatClass == kClassColour && df->formatClass == kClassColour &&
                                       sf->masks[kChannelRed] == df->masks[kChannelRed]);
  int32_t* s = request->source;
  int32_t d[4] = {request->destination[0], request->destination[1], request->destination[2],
                  request->destination[3]};
  uint32_t mirror = 0;
  // A destination whose right is left of its left is mirrored: its edges swap with one added to
  // each, e.g. left 10 and right 2 become left 3 and right 11, and mirror is set.
  if (d[2] < d[0]) {
    const int32_t left = d[0];
    d[0] = static_cast<int32_t>(static_cast<uint32_t>(d[2]) + 1);
    d[2] = static_cast<int32_t>(static_cast<uint32_t>(left) + 1);
    mirror = 1;
  }
  if (d[3] < d[1]) {
    const int32_t top = d[1];
    d[1] = static_cast<int32_t>(static_cast<uint32_t>(d[3]) + 1);
    d[3] = static_cast<int32_t>(static_cast<uint32_t>(top) + 1);
    mirror = 2;
  }
  // Extents are compared in 64 bits, so subtracting 32-bit edges cannot overflow.
  const bool stretch = int64_t{s[2]} - s[0] != int64_t{d[2]} - d[0] || int64_t{s[3]} - s[1] != int64_t{d[3]} - d[1];
  const bool forced = sf->code == kFormatBlitOnlyA || sf->code == kFormatBlitOnlyB || df->code == kFormatBlitOnlyA ||
                      df->code == kFormatBlitOnlyB;
  // The plain copy needs one format, no mirror, equal extents and neither of the blit-only
  // formats; anything else goes through the blit.
  if (sameFormat && mirror == 0 && !stretch && !forced) {
    SurfaceCopyRequest copy;
    for (int i = 0; i < 4; ++i) {
      copy.source[i] = static_cast<uint32_t>(s[i]);
      copy.destination[i] = static_cast<uint32_t>(d[i]);
    }
    copy.mask = mask;
    return Surface3d::CopyRect(dst, src, copy);
  }
  // The request and both copy states are made for this call and freed after it whatever the blit
  // returned; any allocation that fails makes the copy fail.
  SurfaceBlitRequest* blit = OsNew<SurfaceBlitRequest>();
  LevelCopyState* first = new LevelCopyState();
  LevelCopyState* second = new LevelCopyState();
  bool ok = false;
  if (blit != nullptr && first != nullptr && second != nullptr) {
    for (int i = 0; i < 4; ++i) {
      blit->source[i] = s[i];
      blit->clipped[i] = d[i];
      blit->full[i] = d[i];
    }
    blit->mask = mask;
    blit->options[1] = mirror;
    // A colour source into kFormatSecondState takes the second state, one into a class-four format
    // the first; other pairs blit with no caller transform.
    if (sf->formatClass == kClassColour && df->code == kFormatSecondState) {
      blit->flags |= kBlitCallerTransform;
      blit->transform = static_cast<HwStateBlock*>(second);
    } else if (sf->formatClass == kClassColour && df->formatClass == kClassFour) {
      blit->flags |= kBlitCallerTransform;
      blit->transform = static_cast<HwStateBlock*>(first);
    }
    ok = Surface3d::Blit(dst, src, *blit);
  }
  OsDelete(blit);
  delete first;
  delete second;
  return ok;
}

// Copies every level and face with the boxes halved from level to level; a level that fails does
// not stop the others, it only makes the result false.
bool ClientObject::CopyLevels(ClientObject* source, const uint32_t* sourceBox, const uint32_t* destinationBox) {
  if (source == nullptr || sourceBox == nullptr || destinationBox == nullptr) return false;
  // Levels follow the source: only a mipmapped source gives more than one.
  const uint32_t levels = (source->info.flagsA & kInfoMipmapped) != 0 ? source->LevelCount() : 1;
  const uint32_t faces = info.Faces();
  // A volume copies boxes; anything else copies rectangles, both built from the same six words.
  const bool volume = (info.flagsA & kInfoVolume) != 0;
  const bool bordered = (info.flagsA & kInfoBordered) != 0;
  // left, top, front, right, bottom, back; 64 bits while halving.
  int64_t boxes[2][6];
  for (int i = 0; i < 6; ++i) {
    boxes[0][i] = sourceBox[i];
    boxes[1][i] = destinationBox[i];
  }
  bool ok = true;
  for (uint32_t level = 0; level < levels; ++level) {
    for (uint32_t face = 0; face < faces; ++face) {
      LevelCopyRequest request;
      request.flags = volume ? kLevelCopyBox : 0;
      const int64_t* b[2] = {boxes[0], boxes[1]};
      int32_t* rects[2] = {request.source, request.destination};
      int32_t* cubes[2] = {request.sourceBox, request.destinationBox};
      for (int k = 0; k < 2; ++k) {
        rects[k][0] = static_cast<int32_t>(b[k][0]);
        rects[k][1] = static_cast<int32_t>(b[k][1]);
        rects[k][2] = static_cast<int32_t>(b[k][3]);
        rects[k][3] = static_cast<int32_t>(b[k][4]);
        cubes[k][0] = rects[k][0];
        cubes[k][1] = rects[k][1];
        cubes[k][2] = rects[k][2];
        cubes[k][3] = rects[k][3];
        cubes[k][4] = static_cast<int32_t>(b[k][2]);
        cubes[k][5] = static_cast<int32_t>(b[k][5]);
      }
      if (!CopyLevel(source, &request, level, face, 0xFFFFFFFF)) ok = false;
    }
    // Each level halves every box for the next: lower edges round down, upper edges round up, and
    // an edge pair that meets keeps one texel, e.g. left 0 and right 7 become 0 and 4, front 0 and
    // back 1 stay 0 and 1.
    for (int64_t* box : boxes) {
      // A bordered texture first counts its border into the right and bottom edges before halving.
      if (bordered) {
        box[3] += 1;
        box[4] += 1;
      }
      for (int lo = 0; lo < 3; ++lo) {
        const int hi = lo + 3;
        box[lo] >>= 1;
        box[hi] = (box[hi] + 1) >> 1;
        if (box[hi] == box[lo]) box[hi] += 1;
      }
    }
  }
  return ok;
}

// Packed bytes of every level and face, the size Save allocates; its face-then-level order is the
// order Save and RecreateSurface use.
uint64_t ClientObject::DataSize() const {
  uint64_t bytes = 0;
  const uint32_t levels = LevelCount();
  for (uint32_t face = 0; face < info.Faces(); ++face) {
    for (uint32_t level = 0; level < levels; ++level) {
      if (Surface3d* s = LevelSurface(level, face)) bytes += LayoutOf(s).Bytes();
    }
  }
  return bytes;
}

// The request words at 64, 72 and 80 give the level, face and write mask of the copy.
void ClientObjectCopyRect(ClientObject* destination, ClientObject* source, const uint32_t* sourceBox,
                          const uint32_t* destinationBox, const ClientRequest* request) {
  if (destination == nullptr) return;
  (void)destination->CopyRect(source, sourceBox, destinationBox, request->U32(64), request->U32(72),
                              request->U32(80));
}

// The request words at 96 and 80 give the fill value and its write mask.
void ClientObjectFill(ClientObject* destination, const uint32_t* box, const ClientRequest* request) {
  if (destination == nullptr) return;
  (void)destination->Fill(request->U32(96), box, request->U32(80));
}

// ---- Device-wide masters -----------------------------------------------------------------------

bool InitSharedSurfaces3d(PDEV* pdev) {
  // Creates the device-wide table that holds every shared kind's master, and the flip controller a
  // back-buffer master takes its slot from.
  SharedSurfaces3d* shared = OsNew<SharedSurfaces3d>();
  if (shared == nullptr) return false;
  shared->flips = pdev->common != nullptr ? pdev->common->flipController : nullptr;
  // The device-wide table stands alone. Entered in the unit's list of the
  // processes' tables under the low 32 bits of this object's address, it
  // took that key from the process whose id it equals: that client's
  // context was refused (or this object, when the client came first).
  uint8_t ok = 0;
  // The table reports through ok; a table that was made but not ready is deleted as well.
  shared->table = new ResourceTable(pdev, &ok);
  if (shared->table == nullptr || !ok) {
    delete shared->table;
    OsDelete(shared);
    return false;
  }
  pdev->sharedSurfaces3d = shared;
  return true;
}

// Every kind's master goes before the table, since DestroyMaster frees a master through it.
void CleanupSharedSurfaces3d(PDEV* pdev) {
  SharedSurfaces3d* shared = pdev->sharedSurfaces3d;
  if (shared == nullptr) return;
  for (uint32_t kind = 0; kind < kSharedKinds; ++kind) DestroyMaster(shared, pdev, static_cast<SharedKind3d>(kind));
  delete shared->table;
  shared->table = nullptr;
  OsDelete(shared);
  pdev->sharedSurfaces3d = nullptr;
}

// ---- The list ----------------------------------------------------------------------------------

bool SurfaceList3d::List::Append(uint64_t handle, SavedClientSurface* record) {
  // Appends at the tail, before the sentinel, so a walk from sentinel.next visits handles in the
  // order they came.
  Node* node = OsNew<Node>();
  if (node == nullptr) return false;
  node->handle = handle;
  node->record = record;
  node->next = &sentinel;
  node->previous = sentinel.previous;
  sentinel.previous->next = node;
  sentinel.previous = node;
  ++count;
  return true;
}

// Takes out every node of the handle, not only the first.
void SurfaceList3d::List::Remove(uint64_t handle) {
  for (Node* node = sentinel.next; node != &sentinel;) {
    Node* next = node->next;
    if (node->handle == handle) {
      node->previous->next = node->next;
      node->next->previous = node->previous;
      OsDelete(node);
      --count;
    }
    node = next;
  }
}

// Frees the nodes only; the records they point at are freed by FreeRecords before it clears them.
void SurfaceList3d::List::Clear() {
  for (Node* node = sentinel.next; node != &sentinel;) {
    Node* next = node->next;
    OsDelete(node);
    node = next;
  }
  sentinel.next = sentinel.previous = &sentinel;
  count = 0;
}

SurfaceList3d::SurfaceList3d() = default;

// Saved records go first; the reserved ids are detached without freeing anything (they hold
// placeholders), then each object leaves its table before it is released and deleted.
SurfaceList3d::~SurfaceList3d() {
  FreeRecords();
  levelIds_.DetachAll();
  SharedSurfaces3d* shared = Shared();
  for (uint32_t handle = 1; handle < objects_.Capacity(); ++handle) {
    ClientObject* object = objects_.Get(handle);
    if (object == nullptr) continue;
    objects_.Detach(handle);
    object->Release(shared);
    OsDelete(object);
  }
  if (levelChain_.ok()) levelChain_.clear();
  plainList_.Clear();
  savedList_.Clear();
  savedRecords_.Clear();
}

// False when levelChain_ reports it is not usable; the client then gets no surface list.
bool SurfaceList3d::Init(ClientContext* owner, PDEV* device, ResourceTable* resources) {
  client_ = owner;
  device_ = device;
  resources_ = resources;
  return levelChain_.ok();
}

SharedSurfaces3d* SurfaceList3d::Shared() const { return SharedOf(device_); }

// Handles run from 1 to kClientMaxSurfaceHandle; 0 and larger values name nothing.
ClientObject* SurfaceList3d::Object(uint64_t handle) const {
  return handle != 0 && handle <= kClientMaxSurfaceHandle ? objects_.Get(static_cast<uint32_t>(handle)) : nullptr;
}

Surface3d* SurfaceList3d::Surface(uint64_t handle) const {
  ClientObject* object = Object(handle);
  return object != nullptr ? object->surface : nullptr;
}

namespace {

// A primary-kind surface shares the screen's frame buffer, whose rows the X
// driver laid out at its surface's pitch (the pixel pitch of its
// descriptor), not at the rows the surface's own description would give
// (a power of two for the engine layouts): processor and engine step its
// rows by that pitch.
void TakeScreenRows(Surface3d* surface, const MmSurface* screen) {
  // A surface with an active linear view keeps its pitch; the screen's pitch is taken only when it
  // holds at least one row and fits 32 bits, e.g. 1024 texels at 4 bytes gives 4096 for a
  // 1000-wide row of 4000 bytes.
  if (surface == nullptr || screen == nullptr || surface->linear.active) return;
  const uint64_t pitch = uint64_t{Mode2dPitch::Get(screen->options.desc.word1)} * surface->bytesPerPixel;
  const uint64_t row = uint64_t{surface->width} * surface->bytesPerPixel;
  if (pitch >= row && pitch <= 0xFFFFFFFFu) surface->pitch = static_cast<uint32_t>(pitch);
}

}  // namespace

// A surface of no shared kind is made in the client's table; a shared kind is a clone in the
// client's table over one master in the device-wide table, which the first clone creates.
Surface3d* SurfaceList3d::CreateClientSurface3d(SurfaceCreateRequest* request, const ClientSurfaceInfo& info) {
  if (resources_ == nullptr) return nullptr;
  const SharedKind3d kind = info.SharedKind();
  if (kind == kSharedNone) return resources_->CreateSurface(kClientResourceType, request);
  SharedSurfaces3d* shared = Shared();
  if (shared == nullptr || shared->table == nullptr) return nullptr;
  Surface3d*& master = shared->masters[kind];
  const bool madeMaster = master == nullptr;
  if (madeMaster) {
    SurfaceCreateRequest own = *request;
    // The fixed handle is the client's: the master takes whatever handle the device-wide table
    // gives.
    own.fixedHandle = 0;
    // The primary master lies over the device's primary surface and is never itself displayed.
    if (kind == kSharedPrimary) {
      if (device_->primarySurface == nullptr) return nullptr;
      own.master = device_->primarySurface;
      own.surfaceType = kUsageIndexDisplay;
      own.flags2 &= static_cast<uint8_t>(~kRequestDisplayed);
      master = shared->table->CreateSurface(kClientResourceType, &own);
      if (master == nullptr) return nullptr;
      TakeScreenRows(master, device_->primarySurface);
      shared->primaryState = 0;
    } else {
      master = shared->table->CreateSurface(kClientResourceType, &own);
      if (master == nullptr) return nullptr;
      // Any other new master is zeroed over its whole extent before a clone can read it.
      SurfaceFillRequest fill;
      fill.rect[2] = master->width;
      fill.rect[3] = master->height;
      fill.value = 0;
      fill.mask = 0xFFFFFFFF;
      fill.rop = kFillMode;
      (void)master->Fill(fill);
      // A back-buffer master takes a display buffer slot; without one it keeps slot 0 marked not
      // taken, so DestroyMaster gives nothing back.
      if (kind == kSharedBackBuffer) {
        const int32_t slot =
            shared->flips != nullptr ? shared->flips->AssignBuffer(master->busWord, device_->displayMask) : -1;
        shared->flipSlot = slot < 0 ? 0 : slot;
        shared->flipSlotTaken = slot < 0 ? 0 : 1;
      }
    }
    // A new master has no clone until the clone below is made.
    shared->counts[kind] = 0;
  }
  SurfaceCreateRequest clone = *request;
  clone.master = master;
  Surface3d* surface = resources_->CreateSurface(kClientResourceType, &clone);
  if (surface == nullptr) {
    // A master no clone uses does not stay.
    if (shared->counts[kind] == 0) DestroyMaster(shared, device_, kind);
    return nullptr;
  }
  if (kind == kSharedPrimary) TakeScreenRows(surface, device_->primarySurface);
  ++shared->counts[kind];
  return surface;
}

// Reserves an id for every level and face in levelIds_ and chains them in levelChain_ from the
// first, level by level with the faces inside, the order AssignLevelIds follows; true only when at
// least one id is reserved.
bool SurfaceList3d::ReserveLevelIds(Surface3d* surface, const ClientSurfaceInfo& info) {
  uint32_t ids[kMaxLevelSurfaces];
  uint32_t reserved[kMaxLevelSurfaces];
  uint32_t count = 0, newly = 0;
  const bool texture = (info.flagsA & kInfoTexture) != 0;
  uint32_t levels = 1;
  if (texture && surface->set != nullptr) {
    const int64_t span = int64_t{surface->set->largest} - surface->set->smallest + 1;
    levels = span < 1 ? 1 : span > kClientMaxLevels ? kClientMaxLevels : static_cast<uint32_t>(span);
  }
  bool ok = levelChain_.ok();
  for (uint32_t level = 0; ok && level < levels; ++level) {
    for (uint32_t face = 0; ok && face < info.Faces(); ++face) {
      Surface3d* s = LevelOfSurface(surface, texture, info.Faces(), level, face);
      if (s == nullptr) continue;
      // A level that stands under a handle carries that handle as its id.
      uint32_t id = s->resourceHandle;
      // An id already held stays as it is and is not counted as newly reserved, so undoing a
      // failure never frees it.
      if (id != 0) {
        const bool taken = levelIds_.Get(id) != nullptr;
        // The table must give back the very id asked for; any other result fails the reservation.
        if (levelIds_.InsertAt(Placeholder(), id) != id) ok = false;
        if (ok && !taken) reserved[newly++] = id;
      } else {
        id = levelIds_.Insert(Placeholder());
        if (id == 0) ok = false;
        if (ok) reserved[newly++] = id;
      }
      if (ok) ids[count++] = id;
    }
  }
  // Each id leads to the next level's; the last ends the chain.
  for (uint32_t i = 0; ok && i < count; ++i) {
    const uint32_t next = i + 1 < count ? ids[i + 1] : 0;
    auto it = levelChain_.find(ids[i]);
    if (it != levelChain_.end()) {
      it->second = next;
    } else if (!levelChain_.insert(Otl::Pair<const uint32_t, uint32_t>{ids[i], next}).second) {
      ok = false;
    }
  }
  // A surface without a single level reservation fails as well, undoing nothing else.
  if (ok && count != 0) return true;
  // Undo: every id this call newly reserved leaves levelIds_ and its chain entry.
  for (uint32_t i = 0; i < newly; ++i) {
    levelIds_.Detach(reserved[i]);
    auto it = levelChain_.ok() ? levelChain_.find(reserved[i]) : levelChain_.end();
    if (it != levelChain_.end()) levelChain_.erase(it);
  }
  return false;
}

// Takes each level out of its resource table, only when the entry there is this level, and clears
// its handle; stops at the first missing level.
void SurfaceList3d::DetachLevels(ClientObject* object) {
  const ClientSurfaceInfo& info = object->info;
  const bool texture = (info.flagsA & kInfoTexture) != 0;
  for (uint32_t level = 0; level < kClientMaxLevels; ++level) {
    for (uint32_t face = 0; face < info.Faces(); ++face) {
      Surface3d* s = LevelOfSurface(object->surface, texture, info.Faces(), level, face);
      if (s == nullptr) return;
      HandleTable<SurfaceObject>* table =
          s->resourceTable != nullptr ? s->resourceTable->TableOf(s->resourceType) : nullptr;
      if (table != nullptr && s->resourceHandle != 0 && table->Get(s->resourceHandle) == s) table->Detach(s->resourceHandle);
      s->resourceHandle = 0;
    }
  }
}

// Walks the chain from firstLevelId in the order ReserveLevelIds built it, putting each level back
// under its id.
void SurfaceList3d::AssignLevelIds(ClientObject* object) {
  const ClientSurfaceInfo& info = object->info;
  const bool texture = (info.flagsA & kInfoTexture) != 0;
  uint32_t id = info.firstLevelId;
  for (uint32_t level = 0; level < kClientMaxLevels; ++level) {
    for (uint32_t face = 0; face < info.Faces(); ++face) {
      Surface3d* s = LevelOfSurface(object->surface, texture, info.Faces(), level, face);
      if (s == nullptr) return;
      HandleTable<SurfaceObject>* table =
          s->resourceTable != nullptr ? s->resourceTable->TableOf(s->resourceType) : nullptr;
      if (table == nullptr) continue;
      // The level goes back under its id; should that be taken, under any
      // free handle, so that it still leaves the table with its set.
      uint32_t handle = id != 0 && table->Get(id) == nullptr ? table->InsertAt(s, id) : 0;
      if (handle != id || table->Get(handle) != s) handle = table->Insert(s);
      // A level that no table entry holds ends with handle 0.
      s->resourceHandle = table->Get(handle) == s ? handle : 0;
      if (id != 0) {
        auto it = levelChain_.ok() ? levelChain_.find(id) : levelChain_.end();
        // A level not in the chain ends it: the levels after it go under free handles.
        id = it != levelChain_.end() ? it->second : 0;
      }
    }
  }
}

// Frees every id of a chain from its first and erases its links; the step bound stops a chain that
// loops.
void SurfaceList3d::FreeLevelIds(uint32_t first) {
  uint32_t id = first;
  // A chain is never longer than the ids reserved.
  for (uint32_t steps = 0; id != 0 && steps <= levelIds_.Capacity(); ++steps) {
    levelIds_.Detach(id);
    uint32_t next = 0;
    if (levelChain_.ok()) {
      auto it = levelChain_.find(id);
      if (it != levelChain_.end()) {
        next = it->second;
        levelChain_.erase(it);
      }
    }
    id = next;
  }
}

// Wraps a surface made elsewhere under its own resource handle; refused when it has none, the
// handle already names an object, its level ids cannot be reserved or the object cannot go in
// under that handle.
uint64_t SurfaceList3d::RegisterSurface(Surface3d* surface, bool owns) {
  ClientObject* object = OsNew<ClientObject>();
  if (object == nullptr) return 0;
  object->info = ClientSurfaceInfo::FromSurface(surface);
  object->surface = surface;
  object->ownsSurface = owns ? 1 : 0;
  const uint32_t handle = surface->resourceHandle;
  if (handle == 0 || objects_.Get(handle) != nullptr || !ReserveLevelIds(surface, object->info) ||
      objects_.InsertAt(object, handle) != handle || objects_.Get(handle) != object) {
    // The object is deleted without owning the surface, which stays with its maker.
    object->ownsSurface = 0;
    OsDelete(object);
    return 0;
  }
  object->info.handle = handle;
  return handle;
}

// A surface added this way is not owned and goes on the plain list, so a loss does not save or
// re-create it.
uint64_t SurfaceList3d::AddSurface(Surface3d* surface) {
  if (surface == nullptr) return 0;
  const uint64_t handle = RegisterSurface(surface, false);
  if (handle == 0) return 0;
  if (!plainList_.Append(handle, nullptr)) {
    DestroySurface(handle);
    return 0;
  }
  return handle;
}

// Tries local memory first and, unless video-only, AGP next; on success the description's handle
// is returned and, for the primary, the description is rewritten.
uint64_t SurfaceList3d::CreateSurface(ClientSurfaceDescription* description) {
  ClientSurfaceInfo info;
  if (description == nullptr || !ClientSurfaceInfo::FromDescription(device_, *description, &info)) return 0;
  SurfaceCreateRequest request;
  info.ToCreateRequest(&request);
  request.placement = static_cast<uint8_t>((request.placement & ~kPlaceWhere) | kPlaceLocal);
  Surface3d* surface = CreateClientSurface3d(&request, info);
  if (surface == nullptr && (info.flagsA & kInfoVideoOnly) == 0) {
    request.placement = static_cast<uint8_t>((request.placement & ~kPlaceLocal) | kPlaceAgp);
    surface = CreateClientSurface3d(&request, info);
  }
  if (surface == nullptr) return 0;
  // The object keeps the description's kinds; the surface gives the rest.
  ClientObject* object = OsNew<ClientObject>();
  const uint32_t handle = surface->resourceHandle;
  // The level chain begins at the surface's own handle.
  info.firstLevelId = handle;
  if (object != nullptr) {
    object->info = info;
    object->surface = surface;
  }
  if (object == nullptr || handle == 0 || objects_.Get(handle) != nullptr || !ReserveLevelIds(surface, info) ||
      objects_.InsertAt(object, handle) != handle || objects_.Get(handle) != object) {
    // Any failure releases the surface again; with no object to do it, a stack object carries the
    // info and surface through the same release.
    if (object != nullptr) {
      object->Release(Shared());
      OsDelete(object);
    } else {
      ClientObject undo;
      undo.info = info;
      undo.surface = surface;
      undo.Release(Shared());
    }
    return 0;
  }
  object->info.handle = handle;
  // Shared kinds and video-only surfaces go on the saved list, whose members a loss saves and
  // drops; the rest go on the plain list.
  const bool saved = info.SharedKind() != kSharedNone || (info.flagsA & kInfoVideoOnly) != 0;
  if (!(saved ? savedList_ : plainList_).Append(handle, nullptr)) {
    DestroySurface(handle);
    return 0;
  }
  // A 3D context may have named the handle of any level before it held a
  // surface: its stages look again.
  {
    // Every level's handle has its bindings invalidated.
    const bool texture = (info.flagsA & kInfoTexture) != 0;
    for (uint32_t level = 0; level < kClientMaxLevels; ++level)
      for (uint32_t face = 0; face < info.Faces(); ++face)
        if (Surface3d* s = LevelOfSurface(surface, texture, info.Faces(), level, face))
          resources_->InvalidateBindings(kClientResourceType, s->resourceHandle);
  }
  // The primary gives back the format, size and kinds it was made with, which come from the mode
  // and not from the client.
  if (info.flagsB & kInfoPrimary) info.ToDescription(description);
  return handle;
}

// Removes and releases the object only: its list entries and level ids stay, which SaveAndRelease
// and Restore rely on.
void SurfaceList3d::DropObject(uint64_t handle) {
  ClientObject* object = Object(handle);
  if (object == nullptr) return;
  objects_.Detach(static_cast<uint32_t>(handle));
  object->Release(Shared());
  OsDelete(object);
}

// The full destruction: list entries, the level-id chain from the first id, then the object.
void SurfaceList3d::DestroySurface(uint64_t handle) {
  ClientObject* object = Object(handle);
  if (object == nullptr) return;
  plainList_.Remove(handle);
  savedList_.Remove(handle);
  FreeLevelIds(object->info.firstLevelId);
  DropObject(handle);
}

// A shared kind keeps its info alone, with no content; any other surface copies every level and
// face packed into one allocation, or gives null.
SavedClientSurface* SurfaceList3d::Save(ClientObject* object) {
  SavedClientSurface* record = OsNew<SavedClientSurface>();
  if (record == nullptr) return nullptr;
  record->info = object->info;
  if (object->info.SharedKind() != kSharedNone) return record;
  const uint64_t size = object->DataSize();
  // A size of 0, or one beyond SIZE_MAX, gives no content and so no record.
  record->content = size != 0 && size <= SIZE_MAX ? static_cast<uint8_t*>(memAlloc(static_cast<size_t>(size))) : nullptr;
  if (record->content == nullptr) {
    OsDelete(record);
    return nullptr;
  }
  record->contentSize = size;
  uint64_t at = 0;
  const uint32_t levels = object->LevelCount();
  for (uint32_t face = 0; face < object->info.Faces(); ++face) {
    for (uint32_t level = 0; level < levels; ++level) {
      Surface3d* s = object->LevelSurface(level, face);
      if (s == nullptr) continue;
      const LevelLayout l = LayoutOf(s);
      // A level is locked only when its span fits its block and its packed bytes fit what is left
      // of the allocation; otherwise the whole save is dropped.
      const uint64_t cpu = l.Span() <= LevelRoom(s) && at + l.Bytes() <= size ? LockSurfaceCpu(s, nullptr) : 0;
      if (cpu == 0) {
        memFree(record->content);
        OsDelete(record);
        return nullptr;
      }
      for (uint64_t z = 0; z < l.slices; ++z) {
        for (uint64_t y = 0; y < l.rows; ++y) {
          memcpy(record->content + at, reinterpret_cast<const uint8_t*>(cpu) + z * l.sliceStride + y * l.rowStride,
                 static_cast<size_t>(l.rowBytes));
          at += l.rowBytes;
        }
      }
      UnlockSurfaceCpu(s, false);
    }
  }
  return record;
}

// Records every saved-list surface in savedRecords_ under its handle, then drops them all, keeping
// their list entries and level ids.
void SurfaceList3d::SaveAndRelease() {
  for (Node* n = savedList_.sentinel.next; n != &savedList_.sentinel; n = n->next) {
    ClientObject* object = Object(n->handle);
    if (object == nullptr) continue;
    SavedClientSurface* record = Save(object);
    // A save that fails leaves an empty entry: the restore stops there.
    // Without room for the entry the surface would vanish unnoticed: the
    // restore refuses as it does at an empty entry.
    if (!savedRecords_.Append(n->handle, record)) {
      if (record != nullptr) memFree(record->content);
      OsDelete(record);
      // An entry that could not be kept at all makes every later Restore refuse.
      recordMissing_ = 1;
    }
  }
  // Every level id of a saved surface stays reserved for its re-creation.
  for (Node* n = savedList_.sentinel.next; n != &savedList_.sentinel; n = n->next) DropObject(n->handle);
}

// Makes the surface again from its record at a free handle, placed locally or, unless video-only,
// in AGP, re-applies any surface value and copies the saved content back in the order Save took
// it.
ClientObject* SurfaceList3d::RecreateSurface(const SavedClientSurface& record) {
  SurfaceCreateRequest request;
  record.info.ToCreateRequest(&request);
  // Any handle for now: the levels go back under their ids once every
  // saved surface is made again (Restore).
  request.fixedHandle = 0;
  request.placement = static_cast<uint8_t>((request.placement & ~kPlaceWhere) | kPlaceLocal);
  Surface3d* surface = CreateClientSurface3d(&request, record.info);
  // A surface that was allowed into AGP memory when it was made may come
  // back there: local memory alone could refuse it on every request 3
  // (a kind whose placements are AGP only, or a fuller local memory), and
  // the client could never come back.
  if (surface == nullptr && (record.info.flagsA & kInfoVideoOnly) == 0) {
    request.placement = static_cast<uint8_t>((request.placement & ~kPlaceLocal) | kPlaceAgp);
    surface = CreateClientSurface3d(&request, record.info);
  }
  if (surface == nullptr) return nullptr;
  ClientObject* object = OsNew<ClientObject>();
  if (object == nullptr) {
    ClientObject undo;
    undo.info = record.info;
    undo.surface = surface;
    undo.Release(Shared());
    return nullptr;
  }
  object->info = record.info;
  object->surface = surface;
  if (object->info.flagsB & kInfoValueSet) object->SetSurfaceValue(object->info.surfaceValue);
  // A record without content (a shared kind's) gives the surface as made.
  if (record.content == nullptr) return object;
  uint64_t at = 0;
  const uint32_t levels = object->LevelCount();
  bool ok = true;
  for (uint32_t face = 0; ok && face < object->info.Faces(); ++face) {
    for (uint32_t level = 0; ok && level < levels; ++level) {
      Surface3d* s = object->LevelSurface(level, face);
      if (s == nullptr) continue;
      const LevelLayout l = LayoutOf(s);
      const uint64_t cpu =
          l.Span() <= LevelRoom(s) && at + l.Bytes() <= record.contentSize ? LockSurfaceCpu(s, nullptr) : 0;
      if (cpu == 0) {
        ok = false;
        break;
      }
      for (uint64_t z = 0; z < l.slices; ++z) {
        for (uint64_t y = 0; y < l.rows; ++y) {
          memcpy(reinterpret_cast<uint8_t*>(cpu) + z * l.sliceStride + y * l.rowStride, record.content + at,
                 static_cast<size_t>(l.rowBytes));
          at += l.rowBytes;
        }
      }
      UnlockSurfaceCpu(s, true);
    }
  }
  // A level that could not take its content fails the whole re-creation and releases the new
  // surface.
  if (!ok) {
    object->Release(Shared());
    OsDelete(object);
    return nullptr;
  }
  return object;
}

// All or nothing: every record must re-create its surface under its old handle, or what this
// attempt made goes again and false is returned with the records kept for the next request 3.
bool SurfaceList3d::Restore() {
  if (recordMissing_) return false;
  for (Node* n = savedRecords_.sentinel.next; n != &savedRecords_.sentinel; n = n->next) {
    // A failed save (null record) or a handle already in use gives no object and ends the attempt.
    ClientObject* object = n->record != nullptr && Object(n->handle) == nullptr ? RecreateSurface(*n->record) : nullptr;
    const uint32_t handle = static_cast<uint32_t>(n->handle);
    if (object != nullptr && objects_.InsertAt(object, handle) == handle && objects_.Get(handle) == object) continue;
    if (object != nullptr) {
      object->Release(Shared());
      OsDelete(object);
    }
    // What this attempt re-created goes again; the records stay.
    for (Node* m = savedRecords_.sentinel.next; m != n; m = m->next) DropObject(m->handle);
    return false;
  }
  // The re-created levels took whatever handles were free, some of them
  // other levels' ids: all leave the table first, then each goes back
  // under its own id (free now: only saved surfaces held them).
  for (Node* n = savedRecords_.sentinel.next; n != &savedRecords_.sentinel; n = n->next)
    if (ClientObject* object = Object(n->handle)) DetachLevels(object);
  // Every level must leave its table before any goes back under its id, since a re-created level
  // may hold another's id.
  for (Node* n = savedRecords_.sentinel.next; n != &savedRecords_.sentinel; n = n->next)
    if (ClientObject* object = Object(n->handle)) AssignLevelIds(object);
  // Records are freed only once every surface is back.
  FreeRecords();
  return true;
}

void SurfaceList3d::FreeRecords() {
  for (Node* n = savedRecords_.sentinel.next; n != &savedRecords_.sentinel; n = n->next) {
    if (n->record == nullptr) continue;
    memFree(n->record->content);
    OsDelete(n->record);
    n->record = nullptr;
  }
  savedRecords_.Clear();
}

// Create reads the description record and writes it back with the handle at request word 24;
// destroy, lock and unlock take the handle from word 16.
int32_t SurfaceList3d::Request(ClientRequest* request, uint8_t* record) {
  switch (request->Code()) {
    case kRequestCreateSurface: {
      if (record == nullptr) return kRequestRefused;
      ClientSurfaceDescription description;
      memcpy(&description, record, sizeof(description));
      const uint64_t handle = CreateSurface(&description);
      if (handle == 0) return kRequestRefused;
      memcpy(record, &description, sizeof(description));
      request->SetU64(24, handle);
      return kRequestOk;
    }
    case kRequestDestroySurface:
      if (Object(request->U64(16)) == nullptr) return kRequestRefused;
      DestroySurface(request->U64(16));
      return kRequestOk;
    case kRequestLockSurface:
      return LockSurface(request->U64(16), record);
    case kRequestUnlockSurface:
      return UnlockSurface(request->U64(16));
    default:
      return kRequestRefused;
  }
}

// The lock record is read in, filled by LockLevel with pitch, slice pitch and bus address, and
// written back only on success.
int32_t SurfaceList3d::LockSurface(uint64_t handle, uint8_t* record) {
  ClientObject* object = Object(handle);
  if (object == nullptr || record == nullptr) return kRequestRefused;
  ClientSurfaceLock lock;
  memcpy(&lock, record, sizeof(lock));
  if (object->LockLevel(&lock) == 0) return kRequestRefused;
  memcpy(record, &lock, sizeof(lock));
  return kRequestOk;
}

int32_t SurfaceList3d::UnlockSurface(uint64_t handle) {
  ClientObject* object = Object(handle);
  if (object == nullptr) return kRequestRefused;
  object->Unlock();
  return kRequestOk;
}

SurfaceList3d* SurfaceList3dCreate(PDEV* device, ClientContext* client, ResourceTable* resources) {
  SurfaceList3d* list = OsNew<SurfaceList3d>();
  if (list == nullptr) return nullptr;
  if (!list->Init(client, device, resources)) {
    OsDelete(list);
    return nullptr;
  }
  return list;
}

void SurfaceList3dDestroy(SurfaceList3d* list) { OsDelete(list); }

// ---- Tokens -------------------------------------------------------------------------------------

void tokens::SetSurfaceValues(TokenContext3d* token, const uint8_t* payload, uint32_t count, uint32_t) {
  ClientContext* client = token->context != nullptr ? token->context->client : nullptr;
  SurfaceList3d* list = client != nullptr ? client->surfaces : nullptr;
  if (list == nullptr) return;
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t entry[2];
    memcpy(entry, payload + 16 * i, sizeof(entry));
    if (ClientObject* object = list->Object(entry[0])) object->SetSurfaceValue(static_cast<uint32_t>(entry[1]));
  }
}

namespace {

// An entry: buffer handle, buffer offset and surface handle as 64-bit words, the six-word box at
// 24, the level at 48 and the face at 56.
constexpr uint32_t kBoxEntryBytes = 72;

// The box of one entry copied from the client buffer into the level: rows
// of the box width packed in the buffer, slices of the box height.
void UpdateSurfaceBox(ClientContext* client, const uint8_t* entry) {
  uint64_t words[3];
  uint32_t box[6], level, face;
  memcpy(words, entry, sizeof(words));
  memcpy(box, entry + 24, sizeof(box));
  memcpy(&level, entry + 48, 4);
  memcpy(&face, entry + 56, 4);
  ClientBuffer3d* buffer = client->Buffer(words[0]);
  ClientObject* object = client->surfaces->Object(words[2]);
  if (buffer == nullptr || object == nullptr || buffer->linear == nullptr) return;
  if (buffer->kind == kClientBufferAgp || buffer->kind == 3) return;
  Surface3d* s = object->LevelSurface(level, face);
  if (s == nullptr || s->format == nullptr) return;
  // left, top, front, right, bottom, back, clipped to the level.
  int64_t l = box[0], t = box[1], f = box[2], r = box[3], b = box[4], k = box[5];
  // Box words are unsigned, so left, top and front are never below 0; only the upper edges need
  // clamping to the level.
  if (r > StoredWidth(s)) r = StoredWidth(s);
  if (b > StoredHeight(s)) b = StoredHeight(s);
  if (k > s->depth) k = s->depth;
  if (r <= l || b <= t || k <= f) return;
  // E.g. 16 texels at 32 bits give 64 bytes a row in the client buffer; a compressed box narrower
  // than a block takes one block's width.
  uint64_t rowSize = uint64_t(r - l) * s->bitsPerPixel / 8;
  if (s->format->formatClass == kClassBlockCompressed && r - l < int64_t{kBlockSide})
    rowSize = uint64_t{kBlockSide} * s->bitsPerPixel / 8;
  const uint64_t height = uint64_t(b - t);
  const uint64_t sliceSize = rowSize * height;
  const uint64_t bytes = sliceSize * uint64_t(k - f);
  const uint64_t offset = words[1];
  // The check is written so offset plus size cannot overflow: the offset must lie within the
  // buffer and the bytes fit after it.
  if (rowSize == 0 || offset > buffer->size || bytes > buffer->size - offset) return;
  const uint8_t* from = static_cast<const uint8_t*>(buffer->linear) + offset;
  // A level of memory kind 1 with an uncompressed format is written row by row through a processor
  // lock; every other level goes through its transfer.
  if (s->MemoryKind() == 1 && !IsCompressed(s)) {
    const uint64_t bpp = s->bitsPerPixel / 8;
    const uint64_t slice = SlicePitchOf(s);
    // Offset just past the last written byte, checked against the bytes the level's block has
    // left.
    const uint64_t end = uint64_t(k - 1) * slice + uint64_t(b - 1) * s->pitch + uint64_t(l) * bpp + rowSize;
    if (end > LevelRoom(s)) return;
    const uint64_t cpu = LockSurfaceCpu(s, nullptr);
    if (cpu == 0) return;
    for (int64_t z = f; z < k; ++z)
      for (int64_t y = t; y < b; ++y)
        memcpy(reinterpret_cast<uint8_t*>(cpu) + uint64_t(z) * slice + uint64_t(y) * s->pitch + uint64_t(l) * bpp,
               from + uint64_t(z - f) * sliceSize + uint64_t(y - t) * rowSize, static_cast<size_t>(rowSize));
    UnlockSurfaceCpu(s, true);
    return;
  }
  // The transfer reads the client buffer as packed rows of rowSize and slices of sliceSize, the
  // box at the buffer's origin, and writes it at the clipped left, top and front of the level.
  SurfaceLockRequest q;
  q.flags = kLockBox;
  q.direction = 0;
  q.clientAddress = reinterpret_cast<uintptr_t>(from);
  q.clientPitch = static_cast<uint32_t>(rowSize);
  q.clientSlicePitch = sliceSize <= 0xFFFFFFFFu ? static_cast<uint32_t>(sliceSize) : 0;
  q.clientSize = bytes;
  q.box[0] = 0;
  q.box[1] = 0;
  q.box[2] = static_cast<uint32_t>(r - l);
  q.box[3] = static_cast<uint32_t>(height);
  q.box[4] = 0;
  q.box[5] = static_cast<uint32_t>(k - f);
  q.boxDestX = static_cast<uint32_t>(l);
  q.boxDestY = static_cast<uint32_t>(t);
  q.boxDestZ = static_cast<uint32_t>(f);
  (void)s->LockWithRequest(&q);
}

}  // namespace

// Each entry stands 72 bytes after the last; entries naming an unknown buffer, surface or level
// are skipped one by one.
void tokens::UpdateSurfaceBoxes(TokenContext3d* token, const uint8_t* payload, uint32_t count, uint32_t) {
  ClientContext* client = token->context != nullptr ? token->context->client : nullptr;
  if (client == nullptr || client->surfaces == nullptr) return;
  for (uint32_t i = 0; i < count; ++i) UpdateSurfaceBox(client, payload + uint64_t{kBoxEntryBytes} * i);
}
