// A public NVM tool reads the simulator's memory: the network it finds in it
// goes to stdout as JSON.
//
//   node nvm.mjs MEMORY_FILE
import { nvm500ToJSON } from "@zwave-js/nvmedit";
import { readFileSync } from "node:fs";

try {
    const json = await nvm500ToJSON(readFileSync(process.argv[2]));
    const nodes = Object.keys(json.nodes).map(Number).sort((a, b) => a - b);
    console.log(JSON.stringify({
        library: json.meta.library,
        homeId: json.controller.ownHomeId.replace(/^0x/, "").toUpperCase().padStart(8, "0"),
        nodeId: json.controller.nodeId,
        sucNodeId: json.controller.staticControllerNodeId,
        nodes,
        classes: Object.fromEntries(nodes.map((n) => [n, [json.nodes[n].genericDeviceClass, json.nodes[n].specificDeviceClass]])),
    }));
} catch (e) {
    console.error(`nvm tool: ${e.message}`);
    process.exit(1);
}
