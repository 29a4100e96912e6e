# Firmware 5.8: the lock applies and accepts this bootloader CRC; firmware
# goes to 0x7800.
name = fw-5.8
firmware = 5.8
bootloader-crc = 48059
nodes = 1,4,7
