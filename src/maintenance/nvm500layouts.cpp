/*
 * Describes six controller memories as compile-time lists of fields and turns each list into
 * lookup tables of offsets and sizes. Runs of fields that layouts share are macros, and a layout
 * strings them together with its own fields in between. Addresses are not stored as such: a field
 * lies at the sum of the sizes before it. Static asserts compare these sums with fixed addresses
 * and total lengths, so a size that breaks them stops the build. At run time LayoutTable has
 * resolve walk the lists on first use and then hands out references to the same tables.
 */
#include "nvm500layouts.h"

#include <QStringList>

namespace brennholt::nvm500 {

namespace {

constexpr int MaxNodes = 232;
// Divides without remainder: 232 = 29 * 8, one bit a node. The head declares two of its fields as
// NodeMask + 3 = 32 bytes, and the anchor 0x00F8 behind them holds only with those three extra
// bytes.
constexpr int NodeMask = MaxNodes / 8; // 29
constexpr int NodeInfo = 5;            // three protocol bytes, generic and specific class
constexpr int Route = 5;               // four repeaters and the speed
constexpr int SucUpdateEntry = 22;
// 64 entries of 22 bytes make 1408 bytes: from 0x1FE8 they reach 0x2568, the next anchor.
constexpr int SucMaxUpdates = 64;
constexpr int RtcTimers = 10 * 16;
constexpr int CommandClasses = 35;
constexpr int PowerLevelChannels = 3;
constexpr int HostSize = 2048;
constexpr int ModuleDescriptor = 5;

// The fields every layout begins with, up to the SUC's tables.
#define PROTOCOL_HEAD                                                                                \
    {nvmTotalEnd, 2, 0x00}, {nvmZWlibrarySize, 2, 0x00}, {NVM_INTERNAL_RESERVED_1_far, 4, 0x00},                     \
        {EX_NVM_HOME_ID_far, 4, 0x00, 0x0008}, {NVM_INTERNAL_RESERVED_2_far, 4, 0xFF},                               \
        {NVM_HOMEID_far, 4, 0x00, 0x0010}, {NVM_NODEID_far, 1, 0x00, 0x0014},                                       \
        {NVM_CONFIGURATION_VALID_far, 1, 0x54}, {NVM_CONFIGURATION_REALLYVALID_far, 1, 0xA5},                        \
        {NVM_INTERNAL_RESERVED_3_far, 1, 0x00}, {NVM_PREFERRED_REPEATERS_far, NodeMask + 3, 0x00},                   \
        {NVM_PENDING_DISCOVERY_far, NodeMask + 3, 0x00}, {NVM_RTC_TIMERS_far, RtcTimers, 0x00},                      \
        {EX_NVM_NODE_TABLE_START_far, MaxNodes * NodeInfo, 0x00, 0x00F8},                                            \
        {EX_NVM_ROUTING_TABLE_START_far, MaxNodes * NodeMask, 0x00, 0x0580},                                         \
        {EX_NVM_LAST_USED_NODE_ID_START_far, 1, 0x00, 0x1FC8},                                                       \
        {EX_NVM_STATIC_CONTROLLER_NODE_ID_START_far, 1, 0x00, 0x1FC9}, {EX_NVM_PENDING_UPDATE_far, NodeMask, 0x00},  \
        {EX_NVM_SUC_ACTIVE_START_far, 1, 0x00}, {EX_NVM_SUC_NODE_LIST_START_far, SucMaxUpdates * SucUpdateEntry, 0x00}, \
        {EX_NVM_SUC_CONTROLLER_LIST_START_far, MaxNodes, 0xFE, 0x2568}, {EX_NVM_SUC_LAST_INDEX_START_far, 1, 0x00},  \
        {EX_NVM_SUC_ROUTING_SLAVE_LIST_START_far, NodeMask, 0x00}, {EX_NVM_ZENSOR_TABLE_START_far, NodeMask, 0x00}

// AT is the address of the fourth entry, not of the run's start, as three one-byte fields come
// first: a static layout begins the run at 0x268B and has AT at 0x268E.
#define ROUTE_CACHE(AT)                                                                                              \
    {EX_NVM_CONTROLLER_CONFIGURATION_far, 1, 0x00}, {EX_NVM_MAX_NODE_ID_far, 1, 0x00},                              \
        {EX_NVM_RESERVED_ID_far, 1, 0x00}, {EX_NVM_ROUTECACHE_START_far, MaxNodes * Route, 0x00, AT},               \
        {EX_NVM_ROUTECACHE_NLWR_SR_START_far, MaxNodes * Route, 0x00}, {EX_NVM_ROUTECACHE_MAGIC_far, 1, 0x4A},      \
        {EX_NVM_ROUTECACHE_APP_LOCK_far, NodeMask, 0x00}

// Opens with the five bytes that close the protocol module; AT belongs to the size word after
// them, where the application module starts. In static 6.6x the descriptor lies at 0x2FBC and AT
// is 0x2FC1.
#define APPLICATION_HEAD(AT)                                                                                         \
    {nvmZWlibraryDescriptor, ModuleDescriptor, 0x00}, {nvmApplicationSize, 2, 0x00, AT},                            \
        {EEOFFSET_MAGIC_far, 1, 0x42}, {EEOFFSET_CMDCLASS_LEN_far, 1, 0x00},                                        \
        {EEOFFSET_CMDCLASS_far, CommandClasses, 0xFF}, {EEOFFSET_WATCHDOG_STARTED_far, 1, 0x00}

// Six bytes that 6.6x does not have. With the 16-byte key they make static 6.7x 22 bytes longer:
// 0x380A + 22 = 0x3820.
#define POWER_LEVELS                                                                                                 \
    {EEOFFSET_POWERLEVEL_NORMAL_far, PowerLevelChannels, 0xFF}, {EEOFFSET_POWERLEVEL_LOW_far, PowerLevelChannels, 0xFF}

// Six bytes of 6.8x alone; with the one-byte system state they are the 7 bytes between 0x3820 and
// 0x3827.
#define POWER_MODE                                                                                                   \
    {EEOFFSET_MODULE_POWER_MODE_EXTINT_ENABLE_far, 1, 0xFF}, {EEOFFSET_MODULE_POWER_MODE_far, 1, 0xFF},              \
        {EEOFFSET_MODULE_POWER_MODE_WUT_TIMEOUT_far, 4, 0xFF}

// Carries no anchors, so only the total that endOf checks pins it. It is 5 + 2055 + 19 + 2 = 2081
// bytes long.
#define TAIL                                                                                                         \
    {nvmApplicationDescriptor, ModuleDescriptor, 0x00}, {nvmHostApplicationSize, 2, 0x00},                          \
        {EEOFFSET_HOST_OFFSET_START_far, HostSize, 0xFF}, {nvmHostApplicationDescriptor, ModuleDescriptor, 0x00},    \
        {nvmDescriptorSize, 2, 0x00}, {nvmDescriptor, 12, 0x00}, {nvmDescriptorDescriptor, ModuleDescriptor, 0x00},  \
        {nvmModuleSizeEndMarker, 2, 0x00}

constexpr Entry Static66x[] = {PROTOCOL_HEAD, ROUTE_CACHE(0x268E), APPLICATION_HEAD(0x2FC1), TAIL};
constexpr Entry Static67x[] = {PROTOCOL_HEAD, ROUTE_CACHE(0x268E), {NVM_SECURITY0_KEY_far, 16, 0x00},
                               APPLICATION_HEAD(0x2FD1), POWER_LEVELS, TAIL};
// Repeats the fields of TAIL one by one so that they can carry anchors; a change to TAIL does not
// reach this table and has to be made here too.
constexpr Entry Static68x[] = {PROTOCOL_HEAD,
                               ROUTE_CACHE(0x268E),
                               {NVM_SECURITY0_KEY_far, 16, 0x00, 0x2FBC},
                               {NVM_SYSTEM_STATE, 1, 0x00, 0x2FCC},
                               APPLICATION_HEAD(0x2FD2),
                               POWER_LEVELS,
                               POWER_MODE,
                               {nvmApplicationDescriptor, ModuleDescriptor, 0x00, 0x3006},
                               {nvmHostApplicationSize, 2, 0x00, 0x300B},
                               {EEOFFSET_HOST_OFFSET_START_far, HostSize, 0xFF},
                               {nvmHostApplicationDescriptor, ModuleDescriptor, 0x00},
                               {nvmDescriptorSize, 2, 0x00, 0x3812},
                               {nvmDescriptor, 12, 0x00, 0x3814},
                               {nvmDescriptorDescriptor, ModuleDescriptor, 0x00},
                               {nvmModuleSizeEndMarker, 2, 0x00, 0x3825}};
// A bridge keeps a node mask of its virtual nodes after the SUC's tables:
// everything behind it lies one mask further.
constexpr Entry Bridge66x[] = {PROTOCOL_HEAD, {EX_NVM_BRIDGE_NODEPOOL_START_far, NodeMask, 0x00},
                               ROUTE_CACHE(0x26AB), APPLICATION_HEAD(0x2FDE), TAIL};
constexpr Entry Bridge67x[] = {PROTOCOL_HEAD,
                               {EX_NVM_BRIDGE_NODEPOOL_START_far, NodeMask, 0x00},
                               ROUTE_CACHE(0x26AB),
                               {NVM_SECURITY0_KEY_far, 16, 0x00},
                               APPLICATION_HEAD(0x2FEE),
                               POWER_LEVELS,
                               TAIL};
constexpr Entry Bridge68x[] = {PROTOCOL_HEAD,
                               {EX_NVM_BRIDGE_NODEPOOL_START_far, NodeMask, 0x00},
                               ROUTE_CACHE(0x26AB),
                               {NVM_SECURITY0_KEY_far, 16, 0x00},
                               {NVM_SYSTEM_STATE, 1, 0x00},
                               APPLICATION_HEAD(0x2FEF),
                               POWER_LEVELS,
                               POWER_MODE,
                               TAIL};

#undef PROTOCOL_HEAD
#undef ROUTE_CACHE
#undef APPLICATION_HEAD
#undef POWER_LEVELS
#undef POWER_MODE
#undef TAIL

// Each field lies where the SDK puts it: the sizes before an anchor add up to it.
template <std::size_t N> constexpr bool anchorsHold(const Entry (&table)[N])
{
    int at = 0;
    for (std::size_t i = 0; i < N; ++i) {
        // An entry without an anchor has -1 and just adds its size, so a wrong size shows at the
        // next anchor behind it.
        if (table[i].anchor >= 0 && table[i].anchor != at)
            return false;
        at += table[i].bytes;
    }
    return true;
}
// A field appears once, and the frame's fields are all there.
template <std::size_t N> constexpr bool fieldsOnce(const Entry (&table)[N])
{
    // Compares each pair once. A repeated field would count twice in the sums, while resolve would
    // keep only its last offset.
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = i + 1; j < N; ++j)
            if (table[i].field == table[j].field)
                return false;
    // With the end marker last, the sum of all sizes is also where the marker ends.
    return table[0].field == nvmTotalEnd && table[N - 1].field == nvmModuleSizeEndMarker;
}
template <std::size_t N> constexpr int endOf(const Entry (&table)[N])
{
    int at = 0;
    for (std::size_t i = 0; i < N; ++i)
        at += table[i].bytes;
    return at;
}
static_assert(anchorsHold(Static66x) && anchorsHold(Static67x) && anchorsHold(Static68x), "a static layout's anchors");
static_assert(anchorsHold(Bridge66x) && anchorsHold(Bridge67x) && anchorsHold(Bridge68x), "a bridge layout's anchors");
static_assert(fieldsOnce(Static66x) && fieldsOnce(Static67x) && fieldsOnce(Static68x) && fieldsOnce(Bridge66x) &&
                  fieldsOnce(Bridge67x) && fieldsOnce(Bridge68x),
              "a layout's fields");
// The smallest memory of each layout, as the NVM tool of the peers writes them.
static_assert(endOf(Static66x) == 0x380A && endOf(Static67x) == 0x3820 && endOf(Static68x) == 0x3827, "static sizes");
// Each bridge is 29 bytes longer than its static counterpart, one node mask. Bridge 6.6x and
// static 6.8x both come to 0x3827, so length alone does not tell which layout a memory has.
static_assert(endOf(Bridge66x) == 0x3827 && endOf(Bridge67x) == 0x383D && endOf(Bridge68x) == 0x3844, "bridge sizes");

// Versions do not sort by layout: 4.62 is here, the lower 4.60 and 4.61 are in the next list. No
// version is in two lists, but static and bridge share them, so a version settles the layout only
// together with the kind of controller.
constexpr const char *Protocols66x[] = {"4.33", "4.62"};
// 6.01 comes from an SDK 6.8x that still writes the 6.7x layout.
constexpr const char *Protocols67x[] = {"4.60", "4.61", "5.02", "5.03", "6.01"};
constexpr const char *Protocols68x[] = {"6.02", "6.03", "6.04", "6.05", "6.06", "6.07", "6.08", "6.09", "6.10"};

template <std::size_t N, std::size_t P>
Layout resolve(Nvm500Layout layout, bool bridge, const Entry (&entries)[N], const char *const (&protocols)[P],
               const char *written)
{
    // The empty braces also zero the bytes array. Layout::has relies on that: a field without an
    // entry keeps 0 bytes.
    Layout t{};
    t.layout = layout;
    t.bridge = bridge;
    t.entries = entries;
    t.entryCount = int(N);
    t.protocols = protocols;
    t.protocolCount = int(P);
    t.writtenProtocol = written;
    // 0 is a real offset, that of nvmTotalEnd, so an absent field needs -1.
    for (int &o : t.offset)
        o = -1;
    int at = 0;
    for (const Entry &e : entries) {
        t.offset[e.field] = at;
        t.bytes[e.field] = e.bytes;
        at += e.bytes;
    }
    t.end = at;
    // A module runs from its size word through the five bytes of its descriptor. For the
    // application module of static 6.8x that is 0x3006 + 5 - 0x2FD2 = 57 bytes. Every layout must
    // have both fields, since an offset of -1 would give a wrong size without any error.
    for (int m = 0; m < 4; ++m)
        t.moduleSize[m] = t.offset[Modules[m].descriptor] + ModuleDescriptor - t.offset[Modules[m].sizeField];
    return t;
}

} // namespace

const char *FieldName(Field field)
{
    // Indexed by the enum's value, so the names must keep the order of Field. One name too few
    // would still compile and leave a null pointer at the end.
    static const char *const names[FieldCount] = {
        "nvmTotalEnd",
        "nvmZWlibrarySize",
        "NVM_INTERNAL_RESERVED_1_far",
        "EX_NVM_HOME_ID_far",
        "NVM_INTERNAL_RESERVED_2_far",
        "NVM_HOMEID_far",
        "NVM_NODEID_far",
        "NVM_CONFIGURATION_VALID_far",
        "NVM_CONFIGURATION_REALLYVALID_far",
        "NVM_INTERNAL_RESERVED_3_far",
        "NVM_PREFERRED_REPEATERS_far",
        "NVM_PENDING_DISCOVERY_far",
        "NVM_RTC_TIMERS_far",
        "EX_NVM_NODE_TABLE_START_far",
        "EX_NVM_ROUTING_TABLE_START_far",
        "EX_NVM_LAST_USED_NODE_ID_START_far",
        "EX_NVM_STATIC_CONTROLLER_NODE_ID_START_far",
        "EX_NVM_PENDING_UPDATE_far",
        "EX_NVM_SUC_ACTIVE_START_far",
        "EX_NVM_SUC_NODE_LIST_START_far",
        "EX_NVM_SUC_CONTROLLER_LIST_START_far",
        "EX_NVM_SUC_LAST_INDEX_START_far",
        "EX_NVM_SUC_ROUTING_SLAVE_LIST_START_far",
        "EX_NVM_ZENSOR_TABLE_START_far",
        "EX_NVM_BRIDGE_NODEPOOL_START_far",
        "EX_NVM_CONTROLLER_CONFIGURATION_far",
        "EX_NVM_MAX_NODE_ID_far",
        "EX_NVM_RESERVED_ID_far",
        "EX_NVM_ROUTECACHE_START_far",
        "EX_NVM_ROUTECACHE_NLWR_SR_START_far",
        "EX_NVM_ROUTECACHE_MAGIC_far",
        "EX_NVM_ROUTECACHE_APP_LOCK_far",
        "NVM_SECURITY0_KEY_far",
        "NVM_SYSTEM_STATE",
        "nvmZWlibraryDescriptor",
        "nvmApplicationSize",
        "EEOFFSET_MAGIC_far",
        "EEOFFSET_CMDCLASS_LEN_far",
        "EEOFFSET_CMDCLASS_far",
        "EEOFFSET_WATCHDOG_STARTED_far",
        "EEOFFSET_POWERLEVEL_NORMAL_far",
        "EEOFFSET_POWERLEVEL_LOW_far",
        "EEOFFSET_MODULE_POWER_MODE_EXTINT_ENABLE_far",
        "EEOFFSET_MODULE_POWER_MODE_far",
        "EEOFFSET_MODULE_POWER_MODE_WUT_TIMEOUT_far",
        "nvmApplicationDescriptor",
        "nvmHostApplicationSize",
        "EEOFFSET_HOST_OFFSET_START_far",
        "nvmHostApplicationDescriptor",
        "nvmDescriptorSize",
        "nvmDescriptor",
        "nvmDescriptorDescriptor",
        "nvmModuleSizeEndMarker",
    };
    // The range check also catches FieldCount itself, which is one past the last name.
    return field >= 0 && field < FieldCount ? names[field] : "";
}

bool IsFrame(Field field)
{
    switch (field) {
    case nvmTotalEnd:
    case nvmZWlibrarySize:
    case nvmZWlibraryDescriptor:
    case nvmApplicationSize:
    case nvmApplicationDescriptor:
    case nvmHostApplicationSize:
    case nvmHostApplicationDescriptor:
    case nvmDescriptorSize:
    case nvmDescriptor:
    case nvmDescriptorDescriptor:
    case nvmModuleSizeEndMarker:
        return true;
    // Reserved bytes and the magic values count as content and end up here. A new frame field must
    // be listed above, as the default hides its absence from the compiler.
    default:
        return false;
    }
}

QStringList Layout::protocolList() const
{
    QStringList list;
    for (int i = 0; i < protocolCount; ++i)
        list << QLatin1String(protocols[i]);
    return list;
}

const Layout &LayoutTable(Nvm500Layout layout)
{
    // Built on the first call; C++ runs this initialisation once even when several threads arrive
    // together. Nothing changes the tables later, so callers may keep the reference.
    static const Layout all[] = {
        resolve(Nvm500Layout::Static66x, false, Static66x, Protocols66x, "4.62"),
        resolve(Nvm500Layout::Static67x, false, Static67x, Protocols67x, "5.03"),
        resolve(Nvm500Layout::Static68x, false, Static68x, Protocols68x, "6.07"),
        resolve(Nvm500Layout::Bridge66x, true, Bridge66x, Protocols66x, "4.62"),
        resolve(Nvm500Layout::Bridge67x, true, Bridge67x, Protocols67x, "5.03"),
        resolve(Nvm500Layout::Bridge68x, true, Bridge68x, Protocols68x, "6.07"),
    };
    // Compares the layout member instead of indexing, so the rows may stand in any order.
    for (const Layout &t : all)
        if (t.layout == layout)
            return t;
    // Reaching this is undefined behaviour: callers must pass a real enumerator, and a new one
    // needs its row above.
    Q_UNREACHABLE();
}

} // namespace brennholt::nvm500
