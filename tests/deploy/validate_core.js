// Validates Kubernetes core objects with the schemas of the kubernetes-models package.
//
//   node validate_core.js MODULES_DIR < objects.json
//
// MODULES_DIR holds the node_modules that `npm ci` made from package-lock.json here. Standard
// input is a JSON array of {"model": "ConfigMap" | "Secret" | "PodTemplateSpec", "object": {...}};
// standard output is a JSON array with, for each, null when the object is valid or the
// validator's message. Exit status 0 whatever the objects hold; 2 when the input is unusable.
"use strict";
const fs = require("fs");
const path = require("path");
const { createRequire } = require("module");

const modulesDir = process.argv[2];
if (!modulesDir) {
    process.stderr.write("usage: node validate_core.js MODULES_DIR < objects.json\n");
    process.exit(2);
}
const v1 = createRequire(path.join(path.resolve(modulesDir), "package.json"))("kubernetes-models/v1");
const models = { ConfigMap: v1.ConfigMap, Secret: v1.Secret, PodTemplateSpec: v1.PodTemplateSpec };

let requests;
try {
    requests = JSON.parse(fs.readFileSync(0, "utf8"));
} catch (error) {
    process.stderr.write(`validate_core.js: input is not JSON: ${error.message}\n`);
    process.exit(2);
}
const results = requests.map(({ model, object }) => {
    const Model = models[model];
    if (!Model) return `unknown model ${model}`;
    try {
        // The models fill in apiVersion and kind themselves; a manifest must say them.
        if (model !== "PodTemplateSpec" && (object.apiVersion !== Model.apiVersion || object.kind !== Model.kind)) {
            return `apiVersion/kind must be ${Model.apiVersion}/${Model.kind}`;
        }
        new Model(object).validate();
        return null;
    } catch (error) {
        return error.message;
    }
});
process.stdout.write(JSON.stringify(results) + "\n");
