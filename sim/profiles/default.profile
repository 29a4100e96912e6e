# Simulated controller profile: one "key = value" a line, "#" starts a comment.
# Keys not given keep their built-in defaults; brennholt-sim --help lists them.
# A 500-series static controller in a LAN gateway, its network memory holding
# a network of itself alone.
name = default
home-id = E1A2B3C4
node-id = 1
nodes = 1
suc-id = 1
device-classes = 1:0x02/0x01
layout = static-6.8x
api-version = 8
api-capabilities = 0x08
chip-type = 5
chip-version = 0
firmware = 5.23
manufacturer = 0x0115
product-type = 0x0400
product-id = 0x0001
functions = default
uuid = 4272656e6e686f6c7400000000000001
bootloader-crc = 35498
firmware-crc = 4660
nvm-size = 16384
ext-nvm-size = 262144
set-default-delay = 100
restart-silence = 1000
