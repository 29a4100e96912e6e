#pragma once

// The six 500-series memory layouts, one declarative table each: every field
// in the order the SDK lays it out, named as the SDK names it, with its size
// and the value a freshly set-up memory holds there. Where the SDK places a
// field at a fixed address (an anchor), the table says so, and the build
// checks that the fields before it add up to it. Internal to the reader,
// the writer and the converter.

#include "maintenance/nvm500.h"

#include <cstddef>

namespace brennholt::nvm500 {

// Every field any layout has, by its SDK name.
enum Field {
    nvmTotalEnd,
    nvmZWlibrarySize,
    NVM_INTERNAL_RESERVED_1_far,
    EX_NVM_HOME_ID_far,
    NVM_INTERNAL_RESERVED_2_far,
    NVM_HOMEID_far,
    NVM_NODEID_far,
    NVM_CONFIGURATION_VALID_far,
    NVM_CONFIGURATION_REALLYVALID_far,
    NVM_INTERNAL_RESERVED_3_far,
    NVM_PREFERRED_REPEATERS_far,
    NVM_PENDING_DISCOVERY_far,
    NVM_RTC_TIMERS_far,
    EX_NVM_NODE_TABLE_START_far,
    EX_NVM_ROUTING_TABLE_START_far,
    EX_NVM_LAST_USED_NODE_ID_START_far,
    EX_NVM_STATIC_CONTROLLER_NODE_ID_START_far,
    EX_NVM_PENDING_UPDATE_far,
    EX_NVM_SUC_ACTIVE_START_far,
    EX_NVM_SUC_NODE_LIST_START_far,
    EX_NVM_SUC_CONTROLLER_LIST_START_far,
    EX_NVM_SUC_LAST_INDEX_START_far,
    EX_NVM_SUC_ROUTING_SLAVE_LIST_START_far,
    EX_NVM_ZENSOR_TABLE_START_far,
    EX_NVM_BRIDGE_NODEPOOL_START_far,
    EX_NVM_CONTROLLER_CONFIGURATION_far,
    EX_NVM_MAX_NODE_ID_far,
    EX_NVM_RESERVED_ID_far,
    EX_NVM_ROUTECACHE_START_far,
    EX_NVM_ROUTECACHE_NLWR_SR_START_far,
    EX_NVM_ROUTECACHE_MAGIC_far,
    EX_NVM_ROUTECACHE_APP_LOCK_far,
    NVM_SECURITY0_KEY_far,
    NVM_SYSTEM_STATE,
    nvmZWlibraryDescriptor,
    nvmApplicationSize,
    EEOFFSET_MAGIC_far,
    EEOFFSET_CMDCLASS_LEN_far,
    EEOFFSET_CMDCLASS_far,
    EEOFFSET_WATCHDOG_STARTED_far,
    EEOFFSET_POWERLEVEL_NORMAL_far,
    EEOFFSET_POWERLEVEL_LOW_far,
    EEOFFSET_MODULE_POWER_MODE_EXTINT_ENABLE_far,
    EEOFFSET_MODULE_POWER_MODE_far,
    EEOFFSET_MODULE_POWER_MODE_WUT_TIMEOUT_far,
    nvmApplicationDescriptor,
    nvmHostApplicationSize,
    EEOFFSET_HOST_OFFSET_START_far,
    nvmHostApplicationDescriptor,
    nvmDescriptorSize,
    nvmDescriptor,
    nvmDescriptorDescriptor,
    nvmModuleSizeEndMarker,
    FieldCount
};

// The SDK's name of a field.
const char *FieldName(Field field);

// A field that is part of the memory's frame (module sizes, descriptors, the
// end marks) rather than of what it holds: the writer lays it out.
bool IsFrame(Field field);

struct Entry {
    Field field;
    int bytes;
    unsigned char erased; // what a freshly set-up memory holds there
    int anchor = -1;      // the SDK's fixed address of the field, where it has one
};

struct Module {
    const char *name;
    Field sizeField;
    Field descriptor;
    unsigned char type;
};

// The four modules, each from its size field to the end of its descriptor.
constexpr Module Modules[] = {{"protocol", nvmZWlibrarySize, nvmZWlibraryDescriptor, 0x02},
                              {"application", nvmApplicationSize, nvmApplicationDescriptor, 0x04},
                              {"host application", nvmHostApplicationSize, nvmHostApplicationDescriptor, 0x05},
                              {"descriptor", nvmDescriptorSize, nvmDescriptorDescriptor, 0xFF}};

// One layout, resolved: where each of its fields lies.
struct Layout {
    Nvm500Layout layout;
    bool bridge = false;
    const Entry *entries = nullptr;
    int entryCount = 0;
    const char *const *protocols = nullptr; // the protocol versions ("6.07") whose firmware writes it
    int protocolCount = 0;
    const char *writtenProtocol = nullptr;  // what the writer puts into a new memory
    int offset[FieldCount];
    int bytes[FieldCount];
    int moduleSize[4];
    int end = 0; // bytes from the start to the end marker's end

    bool has(Field f) const { return bytes[f] > 0; }
    QStringList protocolList() const;
};

const Layout &LayoutTable(Nvm500Layout layout);

} // namespace brennholt::nvm500
