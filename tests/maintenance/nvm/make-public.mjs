// Made the *.public.zwb fixtures once with the public NVM tool (npm package
// @zwave-js/nvmedit 15.34.1): it writes each network below as an image, then
// reads the image back into *.public-read.json, which the tests compare with.
// Run from a folder where that package is installed: node make-public.mjs

import { jsonToNVM500, nvm500ToJSON } from "@zwave-js/nvmedit";
import { writeFileSync } from "node:fs";
const node = (o) => ({
  isFrequentListening: false, supportedDataRates: [40000, 100000], protocolVersion: 3,
  optionalFunctionality: false, nodeType: 1, supportsSecurity: false, supportsBeaming: true,
  isVirtual: false, sucUpdateIndex: 254, appRouteLock: false, routeSlaveSUC: false,
  sucPendingUpdate: false, pendingDiscovery: false, lwr: null, nlwr: null, ...o });
const controller = (o) => ({
  applicationVersion: "1.2", learnedHomeId: null, nodeId: 0, lastNodeId: 5,
  staticControllerNodeId: 1, sucLastIndex: 0, controllerConfiguration: 0x1c, sucUpdateEntries: [],
  maxNodeId: 5, reservedId: 0, systemState: 0, watchdogStarted: 0,
  rfConfig: { powerLevelNormal: [255,255,255], powerLevelLow: [255,255,255], powerMode: 255,
              powerModeExtintEnable: 255, powerModeWutTimeout: 4294967295 },
  preferredRepeaters: [], commandClasses: [0x20, 0x86], applicationData: null, ...o });
const meta = (library) => ({ manufacturerID: 0x86, firmwareID: 0x5a, productType: 1, productID: 0x5a, library });

// A static controller that started its network: node 1, the SUC.
const staticNet = {
  format: 500, meta: meta("static"),
  controller: controller({ protocolVersion: "6.07", ownHomeId: "0xe1a2b3c4" }),
  nodes: {
    1: node({ isListening: true, isRouting: false, nodeType: 0, genericDeviceClass: 2, specificDeviceClass: 1, sucUpdateIndex: 255, neighbors: [2, 3] }),
    2: node({ isListening: true, isRouting: true, genericDeviceClass: 0x10, specificDeviceClass: 1, neighbors: [1, 3, 5],
              lwr: { beaming: false, protocolRate: 3, repeaterNodeIDs: [] } }),
    3: node({ isListening: false, isRouting: true, genericDeviceClass: 0x07, specificDeviceClass: 1, neighbors: [1, 2] }),
    5: node({ isListening: true, isRouting: true, genericDeviceClass: 0x08, specificDeviceClass: null, neighbors: [2] }),
  },
};
// A bridge controller included into another network as node 3, with virtual nodes.
const bridgeNet = {
  format: 500, meta: meta("bridge"),
  controller: controller({ protocolVersion: "5.03", ownHomeId: "0xd00d0001", learnedHomeId: "0xc0ffee01",
                           nodeId: 3, controllerConfiguration: 0x07, staticControllerNodeId: 1 }),
  nodes: {
    1: node({ isListening: true, isRouting: false, nodeType: 0, genericDeviceClass: 2, specificDeviceClass: 1, neighbors: [3, 4] }),
    3: node({ isListening: true, isRouting: false, nodeType: 0, genericDeviceClass: 2, specificDeviceClass: 7, sucUpdateIndex: 255, neighbors: [1] }),
    4: node({ isListening: false, isRouting: false, genericDeviceClass: 0x18, specificDeviceClass: 1, neighbors: [] }),
    10: { isVirtual: true },
    11: { isVirtual: true },
  },
};
for (const [name, json] of [["static-6.8x", staticNet], ["bridge-6.7x", bridgeNet]]) {
  const bin = await jsonToNVM500(json, json.controller.protocolVersion);
  writeFileSync(`${name}.public.zwb`, bin);
  const back = await nvm500ToJSON(bin);
  writeFileSync(`${name}.public-read.json`, JSON.stringify(back, null, "\t") + "\n");
  console.log(name, bin.length);
}
