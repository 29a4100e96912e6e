# Firmware 5.6: no bootloader updates are offered; an unlisted bootloader CRC,
# so firmware goes to 0x7800.
name = fw-5.6
firmware = 5.6
bootloader-crc = 12345
nodes = 1-3
