# The demo's gateway: a small network in the controller's memory, the
# controller (node 1, the SUC) with a switch, a dimmer, a sensor and a lock.
name = demo
nodes = 1,2,3,4,5
suc-id = 1
device-classes = 2:0x10/0x01,3:0x11/0x01,4:0x21/0x01,5:0x40/0x03
