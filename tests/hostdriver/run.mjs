// The simulator against a standard open-source host driver and NVM tool.
//
//   node run.mjs start SIM CLI WORKDIR   the driver starts against the simulator as
//                                        shipped, reads the identity brennholt-cli
//                                        shows, and its raw backup of the whole
//                                        memory begins with brennholt-cli's backup
//   node run.mjs nvm SIM WORKDIR         the NVM tool reads the network the profile
//                                        keys put into the simulator's memory
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync } from "node:fs";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const [mode, sim, ...rest] = process.argv.slice(2);
const failures = [];
const expect = (what, actual, expected) => {
    const a = JSON.stringify(actual), e = JSON.stringify(expected);
    if (a !== e) failures.push(`${what}: got ${a}, expected ${e}`);
};

// The simulator on a port of its own; resolves to it and the process.
function startSimulator(args) {
    return new Promise((resolve, reject) => {
        const child = spawn(sim, ["--tcp", "127.0.0.1:0", ...args], { stdio: ["ignore", "pipe", "inherit"] });
        let out = "";
        child.stdout.on("data", (d) => {
            out += d;
            const m = /^tcp: (127\.0\.0\.1:\d+)$/m.exec(out);
            if (m) resolve({ child, target: m[1] });
        });
        child.on("exit", (code) => reject(new Error(`simulator ended (${code}) before it listened`)));
    });
}

function stop(child) {
    return new Promise((resolve) => {
        child.removeAllListeners("exit");
        child.on("exit", resolve);
        child.kill("SIGTERM");
    });
}

// A node script of this folder; its JSON on stdout.
function nodeScript(name, args) {
    return JSON.parse(execFileSync(process.execPath, [join(here, name), ...args], {
        cwd: here, encoding: "utf8", stdio: ["ignore", "pipe", "inherit"], timeout: 240_000,
        env: { ...process.env, ZWAVEJS_DISABLE_STATISTICS: "true", ZWAVEJS_DISABLE_CONFIG_UPDATE: "true", NO_CACHE: "true" },
    }));
}

if (mode === "start") {
    const [cli, workdir] = rest;
    const dir = mkdtempSync(join(workdir, "start-"));
    const { child, target } = await startSimulator([]);
    try {
        const driver = nodeScript("start.mjs", [target, join(dir, "driver.zwb"), join(dir, "cache")]);
        const info = JSON.parse(execFileSync(cli, ["info", "--json", "--lan", target], { encoding: "utf8" }));
        execFileSync(cli, ["backup", "--quiet", join(dir, "cli.zwb"), "--lan", target]);
        expect("home ID", driver.homeId, info.homeId);
        expect("node count", driver.nodes.length, info.nodeCount);
        expect("firmware", driver.firmwareVersion, info.firmwareVersion);
        expect("manufacturer", driver.manufacturerId, info.manufacturerId);
        expect("product type", driver.productType, info.productType);
        expect("product id", driver.productId, info.productId);
        expect("protocol version", driver.protocolVersion, info.protocolVersion);
        // The driver names the chip; info gives its type, 5 being the ZW050x.
        expect("chip", driver.chip, info.chipType === 5 ? "ZW050x" : `chip type ${info.chipType}`);
        expect("own node", driver.ownNodeId, 1);
        expect("SUC", driver.sucNodeId, 1);
        // The driver backs up the whole external memory, as NVM_GET_ID reports
        // it (256 KiB as shipped); brennholt-cli the network memory, its first bytes.
        const a = readFileSync(join(dir, "driver.zwb")), b = readFileSync(join(dir, "cli.zwb"));
        expect("driver's backup size", a.length, 256 * 1024);
        expect("brennholt-cli's backup size", b.length, 16 * 1024);
        if (!a.subarray(0, b.length).equals(b))
            failures.push("the driver's raw memory backup does not begin with brennholt-cli's");
    } finally {
        await stop(child);
    }
} else if (mode === "nvm") {
    const [workdir] = rest;
    const dir = mkdtempSync(join(workdir, "nvm-"));
    const memory = join(dir, "memory.zwb");
    const { child } = await startSimulator(["--set", "home-id=C0FFEE42", "--set", "nodes=1,2,3,5",
        "--set", "device-classes=3:0x21/0x01,5:0x40/0x03", "--dump-nvm", memory]);
    await stop(child);
    const nvm = nodeScript("nvm.mjs", [memory]);
    expect("library", nvm.library, "static");
    expect("home ID", nvm.homeId, "C0FFEE42");
    expect("own node", nvm.nodeId, 1);
    expect("SUC", nvm.sucNodeId, 1);
    expect("nodes", nvm.nodes, [1, 2, 3, 5]);
    expect("device classes", nvm.classes, { 1: [2, 1], 2: [16, 1], 3: [33, 1], 5: [64, 3] });
} else {
    console.error("usage: node run.mjs start SIM CLI WORKDIR | nvm SIM WORKDIR");
    process.exit(2);
}
if (failures.length) {
    for (const f of failures) console.error(`FAIL: ${f}`);
    process.exit(1);
}
console.log(`${mode}: ok`);
