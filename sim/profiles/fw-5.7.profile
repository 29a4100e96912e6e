# Firmware 5.7: the bootloader CRC lock does not apply yet, and a bootloader
# install does not test the Install-Finish status or the flash answer.
name = fw-5.7
firmware = 5.7
bootloader-crc = 51234
nodes = 1,2
