// A standard host driver starts against the simulator, reads its identity
// and backs its memory up raw; what it read goes to stdout as JSON.
//
//   node start.mjs HOST:PORT BACKUP_FILE CACHE_DIR
import { Driver } from "zwave-js";
import { writeFileSync } from "node:fs";

const [target, backupFile, cacheDir] = process.argv.slice(2);
const driver = new Driver(`tcp://${target}`, {
    logConfig: { enabled: false },
    storage: { cacheDir, lockDir: cacheDir },
    features: { softReset: false },
    // Nothing but the controller: no node interview.
    testingHooks: { skipNodeInterview: true },
    emitValueUpdateAfterSetValue: false,
    disableOptimisticValueUpdate: true,
});
const fail = (why) => {
    console.error(`host driver: ${why}`);
    process.exit(1);
};
const watchdog = setTimeout(() => fail("not ready within 120 s"), 120_000);
driver.on("error", (e) => fail(e.message));
driver.once("driver ready", async () => {
    try {
        const c = driver.controller;
        const raw = await c.backupNVMRaw();
        writeFileSync(backupFile, raw);
        const result = {
            homeId: c.homeId.toString(16).toUpperCase().padStart(8, "0"),
            ownNodeId: c.ownNodeId,
            nodes: [...c.nodes.keys()].sort((a, b) => a - b),
            sucNodeId: c.sucNodeId,
            firmwareVersion: c.firmwareVersion,
            manufacturerId: c.manufacturerId,
            productType: c.productType,
            productId: c.productId,
            protocolVersion: c.protocolVersion,
            chip: c.zwaveChipType,
            backupSize: raw.length,
        };
        clearTimeout(watchdog);
        await driver.destroy();
        console.log(JSON.stringify(result));
        process.exit(0);
    } catch (e) {
        fail(e.message);
    }
});
await driver.start();
