# Without VENDOR_BOOTLOADER_FLASH: firmware installs only.
name = no-f4
firmware = 5.8
bootloader-crc = 35498
functions-remove = 0xF4
