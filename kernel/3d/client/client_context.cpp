// 3D client contexts and their 3D contexts.
#include "kernel/3d/client/client_context.h"

#include <string.h>

#include "core/bm_buffer.h"
#include "core/common_data.h"
#include "core/engine_wait.h"
#include "core/float_bits.h"
#include "core/os.h"
#include "core/pdev.h"
#include "core/shared_word.h"
#include "kernel/3d/render/render_context.h"
#include "kernel/3d/surfaces/buffer_ring.h"
#include "kernel/3d/surfaces/resource_table.h"
#include "kernel/3d/surfaces/surface3d.h"
#include "kernel/kernel_device.h"
#include "kernel/dma_streams.h"
#include "kernel/flip_controller.h"
#include "kernel/fpu_bracket.h"
#include "kernel/kernel_wait.h"
#include "kernel/locked_pages.h"
#include "kernel/range_map.h"
#include "kernel/register_guard.h"
#include "kernel/sync_tags.h"
#include "kernel/3d/client/client_surfaces.h"
#include "kernel/3d/client/token_interpreter.h"

namespace {

// Memory kinds of the surfaces that keep a last-write tag.
constexpr uint32_t kSavedTargetKindA = 3;
constexpr uint32_t kSavedTargetKindB = 4;
// Render state 166 of a new render context: 2048.0.
constexpr uint32_t kRenderStateLineLimit = 166;
constexpr uint32_t kLineLimitValue = 0x45000000;
// The default transform entry: id 1, the identity.
constexpr uint32_t kDefaultTransformId = 1;

// A new render context's defaults, stored through the rules of the tokens
// that set them.
void SetRenderContextDefaults(Context3d* owner, RenderContext3d* context, int index) {
  RenderContext3dSetStamp(context, 1);
  // The defaults go in through the same token handlers a client's tokens use, so they pass the
  // same checks and land in the same state as a client's would; the token's fourth member stays
  // null.
  TokenContext3d token = {owner, owner->client->device, owner->client->common, nullptr, context, index};
  uint32_t transform[17] = {kDefaultTransformId};
  // Word 0 is the id and words 1 to 16 a 4x4 matrix, zeroed by the initialiser; i = 0..3 sets
  // words 1, 6, 11 and 16, its diagonal.
  for (int i = 0; i < 4; ++i) transform[1 + i * 5] = kFloat1;
  tokens::SetTransforms(&token, reinterpret_cast<const uint8_t*>(transform), 1, 0);
  // Two pairs of state id and value, matching the count of 2 passed below.
  const uint32_t state[4] = {kRenderStateLineLimit, kLineLimitValue, kDrawPassState, kDrawPassSingle};
  tokens::SetRenderStates(&token, reinterpret_cast<const uint8_t*>(state), 2, 0);
}

}  // namespace

// ---- Waits and tags ---------------------------------------------------------------------

bool WaitEngineIdle3d(CommonData* common) {
  // Without a shared block there is nothing to wait on, so it counts as idle.
  if (common == nullptr || common->sharedLocked == nullptr) return true;
  return WaitEngineDrained(common, KernelReadRegister);
}

bool WaitEngineIdle3d(ClientContext* client) {
  // engineStuck is sticky: once a wait fails, later calls answer false at once, and Release and
  // Cleanup then keep memory the engine may still write.
  if (client->engineStuck) return false;
  if (!WaitEngineIdle3d(client->common)) client->engineStuck = true;
  return !client->engineStuck;
}

uint32_t CompletedTag3d(CommonData* common) {
  // The tag manager's tag wins when there is one; otherwise the low three bits of the shared word
  // are cleared, e.g. 0x1237 gives 0x1230.
  if (common->syncTagManager != nullptr) return common->syncTagManager->EngineTag();
  return ReadShared(&common->sharedLocked->completedTag) & ~7u;
}

bool WaitTagPassed3d(CommonData* common, uint32_t tag) {
  // The predicate re-reads both the completed tag and the sync tag counter on each check; the
  // answer is KernelWait's.
  return KernelWait("3D tag wait", [&] {
    return ORVVideoTagPassed(tag, CompletedTag3d(common), ReadShared(&common->sharedLocked->syncTagCounter));
  });
}

// ---- Vertex layouts ---------------------------------------------------------------------

VertexLayout3d::~VertexLayout3d() {
  delete programBuffer;
  delete vertexBuffer;
  memFree(ranges);
}

// ---- Context3d --------------------------------------------------------------------------

Context3d::Context3d() = default;

Context3d::~Context3d() { memFree(scratch); }

void Context3d::RestoreTargets(ResourceTable* resources) {
  // A target index of 0, or no resource table, gives a null target; otherwise it is looked up in
  // the table's type 1.
  Surface3d* targets[2] = {};
  for (int i = 0; i < 2; ++i)
    targets[i] = resources != nullptr && targetIndices[i] != 0 ? resources->Get(1, targetIndices[i]) : nullptr;
  // Every render context gets both targets, not only the current one.
  for (RenderContext3d* render : renderContexts) RenderContext3dRestoreTargets(render, targets[0], targets[1]);
}

void Context3d::ReemitSavedTargets() {
  // Only the colour and depth bits are re-emitted; any other saved bits are ignored.
  const uint32_t mask = savedTargets.mask & (kTargetColour | kTargetDepth);
  // Any missing piece ends the call with nothing emitted and no tag taken.
  if (mask == 0 || client == nullptr || client->common == nullptr || client->surfaces == nullptr) return;
  Surface3d* surface = client->surfaces->Surface(savedTargets.surfaceIndex);
  if (surface == nullptr) return;
  CommonData* common = client->common;
  SharedLockedData_t* shared = common->sharedLocked;
  BmSecondaryInt* secondary = common->secondaryStream;
  if (shared == nullptr || secondary == nullptr) return;
  // The tag is taken before the packet is built; only surfaces of the two saved-target kinds
  // record it as their last write.
  const uint32_t tag = TakeNextTag(shared);
  const uint32_t kind = Surface3dMemoryKind(surface);
  if (kind == kSavedTargetKindA || kind == kSavedTargetKindB) surface->lastWriteTag = tag;
  (void)EmitTargetTagPacket(common, mask, tag);
}

uint8_t* Context3d::Scratch(size_t bytes) {
  if (bytes <= scratchSize && scratch != nullptr) return scratch;
  // Grows by doubling from the current size, or from 4096 when there is none: bytes = 10000 gives
  // 4096, 8192, 16384. The old contents are not copied.
  size_t size = scratchSize != 0 ? scratchSize : 4096;
  while (size < bytes) size *= 2;
  auto* grown = static_cast<uint8_t*>(memAlloc(size));
  if (grown == nullptr) return nullptr;
  // The old buffer is freed only after the new one is allocated, so a failed growth leaves the
  // previous scratch in place.
  memFree(scratch);
  scratch = grown;
  scratchSize = size;
  return scratch;
}

int Context3d::IndexOf(uint32_t handle) const {
  for (int i = 0; i < 2; ++i) {
    // A handle of 0 never matches, even against an empty slot; -1 when neither slot holds it.
    if (renderContextHandles[i] != 0 && renderContextHandles[i] == handle) return i;
  }
  return -1;
}

bool Context3d::Init(PDEV* pdev, ClientContext* owner, uint64_t key, const ClientBuffer3d& buffer,
                     Surface3d* targets[2]) {
  // Every failure below returns false with what was made so far left in place; Release undoes each
  // part by its own flag or pointer.
  client = owner;
  commandBuffer = buffer;
  drawableKey = key;
  CommonData* common = pdev->common;
  if (!MmAllocatePciLockedBuffer(common, pdev->unit, 1, &statusPage, &statusPageBus)) {
    // Nulled so that Release does not free a page that was never allocated.
    statusPage = nullptr;
    return false;
  }
  memset(statusPage, 0, kStatusPageZeroed);
  RangeMap* map = common->rangeMap;
  if (map == nullptr || !map->AddUse(key)) return false;
  // Set only after the use is added, so Release drops exactly the use it holds.
  drawableBound = true;
  for (int i = 0; i < 2; ++i) {
    RenderContextRequest3d request = {this, pdev, owner->processKey, static_cast<uint32_t>(i),
                                      {targets[0], targets[1]}, 0};
    const bool made = CreateRenderContext(&request);
    // Stored before the check so that Release destroys a render context that was made even when
    // the rest of the request failed.
    renderContextHandles[i] = request.handle;
    if (!made || request.handle == 0) return false;
    renderContexts[i] = RenderContextTableGet(request.handle);
    if (renderContexts[i] == nullptr) return false;
    SetRenderContextDefaults(this, renderContexts[i], i);
  }
  current = renderContexts[0];
  // Same key and already bound: no second use is added, only the viewport is set.
  if (!BindDrawable(drawableKey)) return false;
  for (uint32_t& word : targetWords) word = 0;
  keys[0] = keys[1] = ~0ull;
  return true;
}

bool Context3d::BindDrawable(uint64_t key) {
  RangeMap* map = client != nullptr && client->common != nullptr ? client->common->rangeMap : nullptr;
  if (map == nullptr) return false;
  // The new use is added before the old one is dropped, so a failed AddUse leaves the previous
  // binding intact.
  if (!drawableBound || key != drawableKey) {
    if (!map->AddUse(key)) return false;
    if (drawableBound) map->DropUse(drawableKey);
    drawableKey = key;
    drawableBound = true;
  }
  const ClipRect* rect = map->GetRect(key);
  // The viewport follows the map's rectangle only when there is one and a current render context.
  if (rect != nullptr && current != nullptr) {
    // Sizes in unsigned arithmetic: a rectangle from outside may span more
    // than the signed range.
    const uint32_t width = static_cast<uint32_t>(rect->right) - static_cast<uint32_t>(rect->left);
    // E.g. left = -100, right = 1820 gives a width of 1920.
    const uint32_t height = static_cast<uint32_t>(rect->bottom) - static_cast<uint32_t>(rect->top);
    RenderState3dSetDrawableViewport(current, rect->left, rect->top, static_cast<int32_t>(width),
                                     static_cast<int32_t>(height));
  }
  return true;
}

void Context3d::Release() {
  CommonData* common = client != nullptr ? client->common : nullptr;
  // The wait's answer is not needed here: a failure sets engineStuck, which decides below whether
  // the status page is freed.
  if (common != nullptr && client->EngineMayHoldWork()) (void)WaitEngineIdle3d(client);
  for (int i = 0; i < 2; ++i) {
    // Handles and pointers are cleared in every case, so a second Release destroys nothing twice.
    if (renderContextHandles[i] != 0) DestroyRenderContext(renderContextHandles[i]);
    renderContextHandles[i] = 0;
    renderContexts[i] = nullptr;
  }
  current = nullptr;
  if (drawableBound && common != nullptr && common->rangeMap != nullptr)
    common->rangeMap->DropUse(drawableKey);
  drawableBound = false;
  // The engine writes progress into the status page: kept when it may
  // still do so.
  if (statusPage != nullptr && common != nullptr && !client->engineStuck)
    MmFreePciLockedBuffer(common, client->device->unit, statusPage);
  statusPage = nullptr;
}

// ---- ClientContext ----------------------------------------------------------------------

ClientContext::ClientContext() = default;

ClientContext::~ClientContext() { Cleanup(); }

ClientBuffer3d* ClientContext::Buffer(uint64_t handle) const {
  // The range is checked on the 64-bit value before narrowing, so a large handle cannot wrap into
  // a valid slot.
  return handle != 0 && handle <= kClientMaxBuffers ? buffers.Get(static_cast<uint32_t>(handle)) : nullptr;
}

Context3d* ClientContext::Context(uint64_t handle) const {
  return handle != 0 && handle <= kClientMaxContexts3d ? contexts.Get(static_cast<uint32_t>(handle))
                                                        : nullptr;
}

DataBuffer3d* ClientContext::DataBuffer(uint32_t id) const {
  if (id == 0 || !dataBuffers.ok()) return nullptr;
  auto it = dataBuffers.find(id);
  return it != dataBuffers.end() ? it->second : nullptr;
}

// A failure returns false with the parts made so far kept; the destructor's Cleanup frees them.
bool ClientContext::Init(PDEV* pdev, uint32_t key) {
  device = pdev;
  common = pdev->common;
  processKey = key;
  resources = CreateResourceTable(pdev, key);
  if (resources == nullptr) return false;
  surfaces = SurfaceList3dCreate(pdev, this, resources);
  if (surfaces == nullptr) return false;
  void* block = nullptr;
  if (!MmAllocateLockedPages(common, pdev->unit, 1, &block, &requestBlockBus)) return false;
  requestBlock = static_cast<ClientRequest*>(block);
  memset(requestBlock, 0, sizeof(ClientRequest));
  for (int i = 0; i < 2; ++i) {
    // A missing staging buffer is not a failure: its slot is just left null.
    if (!MmAllocatePciLockedBuffer(common, pdev->unit, 1, &staging[i], &stagingBus[i]))
      staging[i] = nullptr;
  }
  return true;
}

void ClientContext::MarkLost() {
  // A second loss does nothing.
  if (lost) return;
  if (surfaces != nullptr) surfaces->SaveAndRelease();
  contexts.ForEach(
      [](Context3d* context, void*, uint32_t, uint32_t) {
        // Contexts without a current render context are skipped.
        if (context->current == nullptr) return;
        // Both render contexts let go of the targets: the surfaces are
        // released now, and the other one must not keep pointers to them.
        for (RenderContext3d* render : context->renderContexts) RenderContext3dDropTargets(render);
        RenderState3dMarkAllDirty(context->current);
      },
      nullptr);
  if (dataBuffers.ok()) {
    // Each data buffer goes completely: its resource in the table's type 2, its ring and its
    // entry, then the map is emptied.
    for (auto it = dataBuffers.begin(); it != dataBuffers.end(); ++it) {
      DataBuffer3d* data = it->second;
      if (data->table != nullptr && data->surface != nullptr)
        data->table->DestroyResource(2, Surface3dResourceHandle(data->surface));
      delete data->ring;
      memFree(data);
    }
    dataBuffers.clear();
  }
  layouts.FreeAll();
  // The device stopped behind its closing tag; when the engine reached
  // every tag given out, it holds no work of this client.
  idleAtLoss = false;
  if (common != nullptr && common->sharedLocked != nullptr) {
    const uint32_t newest = ReadShared(&common->sharedLocked->syncTagCounter);
    // Compares the newest counter value, low three bits cleared, with the completed tag.
    idleAtLoss = ORVVideoTagPassed(newest & ~7u, CompletedTag3d(common), newest);
  }
  lost = true;
}

bool ClientContext::Reattach() {
  // When the surfaces cannot be restored the client stays lost and nothing else is touched.
  if (surfaces != nullptr && !surfaces->Restore()) return false;
  // The resource table reaches the lambda through the user argument, since the lambda captures
  // nothing.
  contexts.ForEach(
      [](Context3d* context, void* resources, uint32_t, uint32_t) {
        context->RestoreTargets(static_cast<ResourceTable*>(resources));
        for (RenderContext3d* render : context->renderContexts) {
          if (render != nullptr) RenderState3dMarkAllDirty(render);
        }
        // Runs after marking the state dirty, so the re-emitted targets follow a full state
        // reload.
        context->ReemitSavedTargets();
      },
      resources);
  lost = false;
  idleAtLoss = false;
  return true;
}

void FreeClientBuffer(CommonData* common, uint32_t unit, ClientBuffer3d* buffer) {
  // Nothing to free without memory; linear is cleared after, so a second call is a no-op.
  if (buffer == nullptr || buffer->linear == nullptr) return;
  switch (buffer->kind) {
    case kClientBufferAgp:
      MmFreeAGPBuffer(common, unit, buffer->linear);
      break;
    case kClientBufferPciLocked:
      MmFreePciLockedBuffer(common, unit, buffer->linear);
      break;
    // Any other kind is taken as locked pages.
    default:
      MmFreeLockedPages(common, unit, buffer->linear);
      break;
  }
  buffer->linear = nullptr;
}

void ClientContext::ReleaseFlipSlots() {
  FlipController* flips = common != nullptr ? common->flipController : nullptr;
  for (int32_t& slot : flipSlots) {
    // -1 marks an empty slot; every slot is reset even without a flip controller.
    if (slot >= 0 && flips != nullptr) flips->AbandonBuffer(static_cast<uint32_t>(slot), flipMask);
    slot = -1;
  }
}

void ClientContext::Cleanup() {
  // Unit 0 when no device was ever set, as after a failed Init.
  const uint32_t unit = device != nullptr ? device->unit : 0;
  ReleaseFlipSlots();
  contexts.ForEach(
      [](Context3d* context, void*, uint32_t, uint32_t) { context->Release(); }, nullptr);
  contexts.FreeAll();
  // When the engine may hold work and the wait fails, the buffers' memory is not freed; only the
  // table entries go below.
  if (buffers.Count() != 0 && common != nullptr && (!EngineMayHoldWork() || WaitEngineIdle3d(this))) {
    // Handles run from 1 to Capacity() - 1, matching Buffer's rule that handle 0 is never valid.
    for (uint32_t handle = 1; handle < buffers.Capacity(); ++handle) {
      if (ClientBuffer3d* buffer = buffers.Get(handle)) FreeClientBuffer(common, unit, buffer);
    }
  }
  buffers.FreeAll();
  // A layout's buffers are the engine's to read: kept when it may still.
  if (engineStuck) layouts.DetachAll();
  layouts.FreeAll();
  if (surfaces != nullptr) SurfaceList3dDestroy(surfaces);
  surfaces = nullptr;
  // After MarkLost the map is already empty and this loop finds nothing.
  if (dataBuffers.ok()) {
    for (auto it = dataBuffers.begin(); it != dataBuffers.end(); ++it) {
      DataBuffer3d* data = it->second;
      if (data->table != nullptr && data->surface != nullptr)
        data->table->DestroyResource(2, Surface3dResourceHandle(data->surface));
      delete data->ring;
      memFree(data);
    }
    dataBuffers.clear();
  }
  if (resources != nullptr && device != nullptr) DestroyResourceTable(device, processKey);
  resources = nullptr;
  // A drawable the client put into the board's map that no 3D context uses
  // (its own are released above) would otherwise stay for the board's
  // life, still cutting into the visible rectangles of other drawables and
  // holding a place of the map.
  RangeMap* map = common != nullptr ? common->rangeMap : nullptr;
  if (drawables.ok()) {
    for (auto it = drawables.begin(); it != drawables.end(); ++it) {
      const RangeMapEntry* entry = map != nullptr ? map->Find(it->first) : nullptr;
      // Only entries with no users left are removed; key 0 is never removed.
      if (entry != nullptr && entry->users == 0 && it->first != 0) map->Remove(it->first);
    }
    drawables.clear();
  }
  if (common != nullptr) {
    for (int i = 0; i < 2; ++i) {
      // Kept when the engine is stuck, as the status page is in Release.
      if (staging[i] != nullptr && !engineStuck) MmFreePciLockedBuffer(common, unit, staging[i]);
      staging[i] = nullptr;
    }
    if (requestBlock != nullptr) MmFreeLockedPages(common, unit, requestBlock);
    requestBlock = nullptr;
    // Tag 1 is the ring's initial value, never a tag the engine is given.
    const uint32_t tag = presentTags[(presentIndex + 5) % 6];
    if (common->sharedLocked != nullptr && tag != 1 && EngineMayHoldWork()) (void)WaitTagPassed3d(common, tag);
    // Reset to 1, so a second Cleanup does not wait again.
    for (uint32_t& present : presentTags) present = 1;
  }
}

// ---- The kernel core's calls ------------------------------------------------------------

PDEV* ClientContext3dDevice(ClientContext* context) {
  return context != nullptr ? context->device : nullptr;
}

void DestroyClientContext3d(KernelClient* client) {
  if (client == nullptr || client->context3d == nullptr) return;
  ClientContext* context = client->context3d;
  // Detached from the client first, so nothing reached through the client sees a context being
  // torn down.
  client->context3d = nullptr;
  OpenFpuBracket();
  context->Cleanup();
  CloseFpuBracket();
  // The destructor runs Cleanup again; it finds the tables emptied, the pointers null and the tags
  // at 1, so it neither frees nor waits a second time.
  delete context;
}

void SaveClientContext3dSurfaces(KernelClient* client) {
  if (client == nullptr || client->context3d == nullptr) return;
  ClientContext* context = client->context3d;
  // Saving twice saves nothing more: the saved surfaces are gone from the
  // list until request 3 brings them back.
  if (!context->lost && context->surfaces != nullptr) context->surfaces->SaveAndRelease();
}

void MarkClientContext3dLost(KernelClient* client) {
  if (client == nullptr || client->context3d == nullptr) return;
  client->context3d->MarkLost();
}
