# Firmware 5.23: above 5.22, so firmware goes to 0x20000 whatever the bootloader.
name = fw-5.23
firmware = 5.23
bootloader-crc = 48059
