/*
 * Finds the names of Serial API function ids in a constant table and formats an id for display.
 * CapabilityItemText builds on GetCapabilityName, which searches the table by halves and so
 * depends on its ascending order. An id without an entry is an ordinary case, reported as an empty
 * name and shown as digits alone. Nothing here changes after start-up, so the functions may be
 * called in any order.
 */
#include "catalogue.h"

#include <algorithm>
#include <iterator>

namespace brennholt {

namespace {
// One row of the table. The name points to a string literal, so it stays valid for the whole run
// and nobody frees it.
struct Entry {
    int id;
    const char *name;
};

// Serial API function names, by id, ascending.
constexpr Entry Catalogue[] = {
    {0x02, "SERIAL_API_GET_INIT_DATA"},
    {0x03, "SERIAL_API_APPL_NODE_INFORMATION"},
    {0x04, "APPLICATION_COMMAND_HANDLER"},
    {0x05, "ZW_GET_CONTROLLER_CAPABILITIES"},
    {0x06, "SERIAL_API_SET_TIMEOUTS"},
    {0x07, "SERIAL_API_GET_CAPABILITIES"},
    {0x08, "SERIAL_API_SOFT_RESET"},
    {0x10, "ZW_SET_R_F_RECEIVE_MODE"},
    {0x11, "ZW_SET_SLEEP_MODE"},
    {0x12, "ZW_SEND_NODE_INFORMATION"},
    {0x13, "ZW_SEND_DATA"},
    {0x14, "ZW_SEND_DATA_MULTI"},
    {0x15, "ZW_GET_VERSION"},
    {0x16, "ZW_SEND_DATA_ABORT"},
    {0x17, "ZW_R_F_POWER_LEVEL_SET"},
    {0x18, "ZW_SEND_DATA_META"},
    {0x1C, "ZW_GET_RANDOM"},
    {0x20, "MEMORY_GET_ID"},
    {0x21, "MEMORY_GET_BYTE"},
    {0x22, "MEMORY_PUT_BYTE"},
    {0x23, "MEMORY_GET_BUFFER"},
    {0x24, "MEMORY_PUT_BUFFER"},
    {0x27, "FLASH_AUTO_PROG_SET"},
    {0x29, "NVM_GET_ID"},
    {0x2A, "NVM_EXT_READ_LONG_BUFFER"},
    {0x2B, "NVM_EXT_WRITE_LONG_BUFFER"},
    {0x2C, "NVM_EXT_READ_LONG_BYTE"},
    {0x2D, "NVM_EXT_WRITE_LONG_BYTE"},
    {0x2E, "NVM_BACKUP_RESTORE"},
    {0x30, "CLOCK_SET"},
    {0x31, "CLOCK_GET"},
    {0x32, "CLOCK_COMPARE"},
    {0x33, "RTC_TIMER_CREATE"},
    {0x34, "RTC_TIMER_READ"},
    {0x35, "RTC_TIMER_DELETE"},
    {0x36, "RTC_TIMER_CALL"},
    {0x40, "ZW_SET_LEARN_NODE_STATE"},
    {0x41, "ZW_GET_NODE_PROTOCOL_INFO"},
    {0x42, "ZW_SET_DEFAULT"},
    {0x43, "ZW_NEW_CONTROLLER"},
    {0x44, "ZW_REPLICATION_COMMAND_COMPLETE"},
    {0x45, "ZW_REPLICATION_SEND_DATA"},
    {0x46, "ZW_ASSIGN_RETURN_ROUTE"},
    {0x47, "ZW_DELETE_RETURN_ROUTE"},
    {0x48, "ZW_REQUEST_NODE_NEIGHBOR_UPDATE"},
    {0x49, "ZW_APPLICATION_UPDATE"},
    {0x4A, "ZW_ADD_NODE_TO_NETWORK"},
    {0x4B, "ZW_REMOVE_NODE_FROM_NETWORK"},
    {0x4C, "ZW_CREATE_NEW_PRIMARY"},
    {0x4D, "ZW_CONTROLLER_CHANGE"},
    {0x50, "ZW_SET_LEARN_MODE"},
    {0x51, "ZW_ASSIGN_SUC_RETURN_ROUTE"},
    {0x52, "ZW_ENABLE_SUC"},
    {0x53, "ZW_REQUEST_NETWORK_UPDATE"},
    {0x54, "ZW_SET_SUC_NODE_ID"},
    {0x55, "ZW_DELETE_SUC_RETURN_ROUTE"},
    {0x56, "ZW_GET_SUC_NODE_ID"},
    {0x57, "ZW_SEND_SUC_ID"},
    {0x59, "ZW_REDISCOVERY_NEEDED"},
    {0x5E, "ZW_EXPLORE_REQUEST_INCLUSION"},
    {0x60, "ZW_REQUEST_NODE_INFO"},
    {0x61, "ZW_REMOVE_FAILED_NODE_ID"},
    {0x62, "ZW_IS_FAILED_NODE"},
    {0x63, "ZW_REPLACE_FAILED_NODE"},
    {0x70, "TIMER_START"},
    {0x71, "TIMER_RESTART"},
    {0x72, "TIMER_CANCEL"},
    {0x73, "TIMER_CALL"},
    {0x80, "GET_ROUTING_TABLE_LINE"},
    {0x81, "GET_T_X_COUNTER"},
    {0x82, "RESET_T_X_COUNTER"},
    {0x83, "STORE_NODE_INFO"},
    {0x84, "STORE_HOME_ID"},
    {0x90, "LOCK_ROUTE_RESPONSE"},
    {0x91, "ZW_SEND_DATA_ROUTE_DEMO"},
    {0x95, "SERIAL_API_TEST"},
    {0xA0, "SERIAL_API_SLAVE_NODE_INFO"},
    {0xA1, "APPLICATION_SLAVE_COMMAND_HANDLER"},
    {0xA2, "ZW_SEND_SLAVE_NODE_INFO"},
    {0xA3, "ZW_SEND_SLAVE_DATA"},
    {0xA4, "ZW_SET_SLAVE_LEARN_MODE"},
    {0xA5, "ZW_GET_VIRTUAL_NODES"},
    {0xA6, "ZW_IS_VIRTUAL_NODE"},
    {0xB6, "ZW_WATCHDOG_ENABLE"},
    {0xB7, "ZW_WATCHDOG_DISABLE"},
    {0xB8, "ZW_WATCHDOG_CHECK"},
    {0xB9, "ZW_SET_EXT_INT_LEVEL"},
    {0xBA, "ZW_RF_POWERLEVEL_GET"},
    {0xBB, "ZW_GET_NEIGHBOR_COUNT"},
    {0xBC, "ZW_ARE_NODES_NEIGHBOURS"},
    {0xBD, "ZW_TYPE_LIBRARY"},
    {0xBE, "ZW_SEND_TEST_FRAME"},
    {0xBF, "ZW_GET_PROTOCOL_STATUS"},
    {0xD0, "ZW_SET_PROMISCUOUS_MODE"},
    {0xD2, "WATCHDOG_START"},
    {0xD3, "WATCHDOG_STOP"},
    {0xF2, "VENDOR_FREQ_CHANGE"},
    {0xF3, "VENDOR_RESTORE"},
    {0xF4, "VENDOR_BOOTLOADER_FLASH"},
};
} // namespace

// Counts the named ids. The ids have gaps, so this is neither the highest id nor a bound for a
// loop over ids.
int CatalogueSize()
{
    return int(std::size(Catalogue));
}

// The index is the function id itself, not a position in the table: 0x02 finds the first row.
QString GetCapabilityName(int index)
{
    // Gives the first row whose id is not below the one sought. A new row must go in at its sorted
    // place, or this search can miss it and its neighbours; of two rows with the same id only the
    // first would be found.
    const auto it = std::lower_bound(std::begin(Catalogue), std::end(Catalogue), index,
                                     [](const Entry &e, int id) { return e.id < id; });
    // The end test must come first, since an id above the last row, such as 0xFF, leaves nothing
    // to dereference. A gap lands on the next higher row: 0x09 stops at 0x10, and the unequal id
    // gives the empty name.
    if (it == std::end(Catalogue) || it->id != index)
        return {};
    return QString::fromLatin1(it->name);
}

QString CapabilityItemText(int index)
{
    // Two digits are a minimum, padded with zero: 7 gives "07", 42 gives "2A", and 256 would give
    // "100". The conversion yields lower-case digits, hence the change to upper case.
    const QString id = QStringLiteral("%1").arg(index, 2, 16, QLatin1Char('0')).toUpper();
    const QString name = GetCapabilityName(index);
    return name.isEmpty() ? id : id + QStringLiteral(" (") + name + QLatin1Char(')');
}

} // namespace brennholt
