/*
 * Gives a processing stage its aligned memory block and the small answers stages share.
 * svkStageCreate makes one allocation, places the record on a 16-byte boundary inside it, keeps
 * the allocation's address in the word before the record and then runs init; svkStageDestroy reads
 * that word back to free the block. Both go through two global hook pointers that have no lock, so
 * the hooks have to stay the same between a create and its destroy.
 */
#include "SVKStageApi.h"

#include <cstdlib>
#include <cstring>

#include "VectorOps.h"

namespace {

void* (*g_alloc)(size_t, size_t) = nullptr;
void (*g_release)(void*) = nullptr;

void* stageAlloc(size_t count, size_t size)
{
    // svkStageCreate does not clear the memory itself, so a hook has to return it zero-filled, as
    // calloc does.
    return g_alloc ? g_alloc(count, size) : std::calloc(count, size);
}

void stageRelease(void* p)
{
    if (g_release) {
        g_release(p);
    } else {
        std::free(p);
    }
}

// The word before the aligned record holds the allocation's address; on a
// 64-bit host that word must be a whole pointer, so the record starts at
// least one pointer past the allocation.
constexpr size_t kSlot = sizeof(void*);

}  // namespace

extern "C" {

uint32_t svkStageAlign16(uint32_t size)
{
    return (size + (SVK_STAGE_ALIGN - 1u)) & ~(SVK_STAGE_ALIGN - 1u);
}

int32_t svkStageCheckBlock(const void* instance)
{
    if (instance == nullptr) {
        return SVK_API_ERR_BAD_ARG;
    }
    if ((reinterpret_cast<uintptr_t>(instance) & (SVK_STAGE_ALIGN - 1u)) != 0) {
        return SVK_API_ERR_ALIGNMENT;
    }
    return SVK_API_SUCCESS;
}

void* svkStageNestedAt(void* parent, uint32_t offset)
{
    // Only the offset is rounded, so the result is aligned only when the parent is.
    return static_cast<unsigned char*>(parent) + svkStageAlign16(offset);
}

int32_t svkStageCreate(void** handle, uint32_t size, svkStageInitFn init)
{
    if (handle == nullptr) {
        return SVK_API_ERR_BAD_ARG;
    }
    // The extra room covers the slot and up to 15 bytes of rounding: with 8-byte pointers and base
    // 0x1010, first is 0x1018, the record starts at 0x1020 and the slot lies at 0x1018.
    const size_t total = static_cast<size_t>(size) + SVK_STAGE_ALIGN + kSlot;
    void* base = stageAlloc(1, total);
    if (base == nullptr) {
        return SVK_API_ERR_NO_MEMORY;
    }
    const uintptr_t first = reinterpret_cast<uintptr_t>(base) + kSlot;
    const uintptr_t aligned = (first + (SVK_STAGE_ALIGN - 1u)) & ~static_cast<uintptr_t>(SVK_STAGE_ALIGN - 1u);
    void* record = reinterpret_cast<void*>(aligned);
    reinterpret_cast<void**>(record)[-1] = base;
    *handle = record;
    // The handle is already stored, so after a failing init the caller still holds a block to pass
    // to svkStageDestroy.
    return init ? init(record) : SVK_API_SUCCESS;
}

int32_t svkStageDestroy(void* instance, svkStageDeinitFn deinit)
{
    if (instance == nullptr) {
        return SVK_API_ERR_BAD_ARG;
    }
    if (deinit) {
        deinit(instance);
    }
    // Only a record made by svkStageCreate has this word before it; a nested instance does not.
    stageRelease(reinterpret_cast<void**>(instance)[-1]);
    return SVK_API_SUCCESS;
}

int64_t svkStageMaskForChannels(int32_t channels)
{
    switch (channels) {
    case 1: return 0x1;
    case 2: return 0x6;
    case 5: return 0x1f;
    case 6: return 0x3f;
    default: return 0;
    }
}

int32_t svkStageChannelsForMask(int64_t mask)
{
    const uint64_t m = static_cast<uint64_t>(mask);
    return static_cast<int32_t>(GetNumberOfOnes(static_cast<uint32_t>(m), static_cast<uint32_t>(m >> 32)));
}

int32_t svkStageGetParamHead(const void* instance, int32_t id, void* value, const char* description,
                             const char* version)
{
    if (value == nullptr) {
        return SVK_API_ERR_BAD_ARG;
    }
    // 10012 and 10013, the library's description and version texts
    if (id == 10012 || id == 10013) {
        const char* text = id == 10012 ? description : version;
        std::memcpy(value, &text, sizeof text);
        return SVK_API_SUCCESS;
    }
    return instance == nullptr ? SVK_API_ERR_BAD_ARG : SVK_STAGE_GET_GO_ON;
}

void svkStageSetAllocHooks(void* (*alloc)(size_t, size_t), void (*release)(void*))
{
    g_alloc = alloc;
    g_release = release;
}

}  // extern "C"
