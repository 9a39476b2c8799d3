#!/usr/bin/env python3
"""The Agones manifests in deploy/agones/, checked offline.

- GameServer, Fleet and FleetAutoscaler against the openAPIV3Schema of their Agones 1.57
  CustomResourceDefinitions, read the way a cluster reads them (see kube_to_json_schema), with a
  table of broken variants that must be refused and of variants that must still pass.
- ConfigMap, Secret and the pod template with the npm package kubernetes-models
  (validate_core.js), with broken variants too.
- What no schema says: the GameServerAllocation's shape, the references between the files, the
  adapter's command, the map label against the configured map, and the configuration itself
  through `zevserver --check-config`.

Run by ctest (label deploy) with Debian's python3, python3-yaml and python3-jsonschema.
"""
import argparse
import copy
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

import jsonschema
import yaml

ARGS = None

MAP_LABELS = {1: "gtavc-deathmatch", 2: "gtavc-stunt", 3: "gta3-portland",
              4: "gta3-shore-side-vale", 5: "gta3-staunton-island"}
MAP_LABEL = "zevserver.dev/map"


def load(name):
    with open(os.path.join(ARGS.manifests, name), encoding="utf-8") as f:
        return yaml.safe_load(f)


def kube_to_json_schema(node):
    """A structural schema of Kubernetes as plain JSON Schema (draft 4, as OpenAPI 3.0 is).

    What Kubernetes reads that JSON Schema does not:
    - x-kubernetes-int-or-string: an integer or a string (given as a bare marker or beside an
      anyOf that says the same);
    - nullable: null is accepted too;
    - unknown fields: refused wherever the schema neither preserves them
      (x-kubernetes-preserve-unknown-fields) nor describes them (additionalProperties), as kubectl's
      strict field validation (the default since Kubernetes 1.27) refuses them, rather than
      silently pruned;
    - x-kubernetes-embedded-resource: apiVersion, kind and metadata are allowed.
    Formats (int32, int64, date-time, byte) are left unchecked, as draft 4 does by default.
    """
    if isinstance(node, list):
        return [kube_to_json_schema(item) for item in node]
    if not isinstance(node, dict):
        return node
    out = {key: kube_to_json_schema(value) for key, value in node.items()
           if key not in ("description", "title", "default")}
    if out.get("x-kubernetes-int-or-string") and "anyOf" not in out and "type" not in out:
        out["anyOf"] = [{"type": "integer"}, {"type": "string"}]
    if out.get("nullable"):
        if "type" in out:
            out["type"] = [out["type"], "null"]
        elif "anyOf" in out:
            out["anyOf"] = out["anyOf"] + [{"type": "null"}]
    if out.get("x-kubernetes-embedded-resource"):
        props = out.setdefault("properties", {})
        props.setdefault("apiVersion", {"type": "string"})
        props.setdefault("kind", {"type": "string"})
        props.setdefault("metadata", {"type": "object"})
    if (out.get("type") in ("object", ["object", "null"])
            and "additionalProperties" not in out
            and not out.get("x-kubernetes-preserve-unknown-fields")
            and not out.get("x-kubernetes-embedded-resource")):
        out["additionalProperties"] = False
    return out


def load_validators():
    """{(apiVersion, kind): validator} from the CRD file; the root accepts apiVersion and kind
    with the definition's own values and metadata as an ObjectMeta with a name or generateName,
    which a cluster checks before the schema."""
    with open(ARGS.crds, encoding="utf-8") as f:
        crds = [doc for doc in yaml.safe_load_all(f) if doc]
    object_meta = None
    validators = {}
    for crd in crds:
        body = crd["spec"]
        if crd["metadata"]["name"] == "gameservers.agones.dev":
            schema = body["versions"][0]["schema"]["openAPIV3Schema"]
            object_meta = schema["properties"]["spec"]["properties"]["template"]["properties"][
                "metadata"]
    for crd in crds:
        body = crd["spec"]
        for version in body["versions"]:
            api_version = body["group"] + "/" + version["name"]
            kind = body["names"]["kind"]
            root = copy.deepcopy(version["schema"]["openAPIV3Schema"])
            root.setdefault("properties", {}).update({
                "apiVersion": {"type": "string", "enum": [api_version]},
                "kind": {"type": "string", "enum": [kind]},
                "metadata": dict(copy.deepcopy(object_meta),
                                 anyOf=[{"required": ["name"]}, {"required": ["generateName"]}]),
            })
            root["required"] = sorted(set(root.get("required", [])) | {"apiVersion", "kind",
                                                                        "metadata"})
            schema = kube_to_json_schema(root)
            jsonschema.Draft4Validator.check_schema(schema)
            validators[(api_version, kind)] = jsonschema.Draft4Validator(schema)
    return validators


def schema_errors(validators, manifest):
    validator = validators.get((manifest.get("apiVersion"), manifest.get("kind")))
    if validator is None:
        return [f"no definition for {manifest.get('apiVersion')} {manifest.get('kind')}"]
    return ["/".join(map(str, error.absolute_path)) + ": " + error.message
            for error in validator.iter_errors(manifest)]


def core_errors(requests):
    """validate_core.js over [(model, object)]: one message or None for each."""
    modules = ARGS.kube_validator
    if not os.path.isdir(os.path.join(modules, "node_modules", "kubernetes-models")):
        raise AssertionError(f"kubernetes-models is not installed in {modules}: run "
                             f"scripts/fetch-kube-validator {modules} (scripts/test does)")
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "validate_core.js")
    payload = json.dumps([{"model": model, "object": obj} for model, obj in requests])
    done = subprocess.run([ARGS.node, script, modules], input=payload, capture_output=True,
                          text=True, timeout=60)
    if done.returncode != 0:
        raise AssertionError(f"validate_core.js failed: {done.stderr}")
    return json.loads(done.stdout)


def pod_template(manifest):
    body = manifest["spec"]
    if manifest["kind"] == "Fleet":
        body = body["template"]["spec"]
    return body["template"]


def game_server_fields(manifest):
    return manifest["spec"]["template"]["spec"] if manifest["kind"] == "Fleet" else manifest["spec"]


def configured(conf_text, key):
    for line in conf_text.splitlines():
        words = line.split(None, 1)
        if len(words) == 2 and words[0] == key:
            return words[1].strip().strip('"')
    return None


def mutated(manifest, change):
    copied = copy.deepcopy(manifest)
    change(copied)
    return copied


def fleet_pod(m):
    return m["spec"]["template"]["spec"]["template"]["spec"]


class AgonesSchemas(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.validators = load_validators()
        cls.manifests = {name: load(name) for name in
                         ("gameserver.yaml", "fleet.yaml", "fleetautoscaler.yaml")}

    def test_manifests_match_their_definitions(self):
        for name, manifest in self.manifests.items():
            with self.subTest(name):
                self.assertEqual(schema_errors(self.validators, manifest), [])

    def test_broken_variants_are_refused(self):
        def remove_containers(m):
            del fleet_pod(m)["containers"]

        def drop_max_replicas(m):
            del m["spec"]["policy"]["buffer"]["maxReplicas"]

        cases = [
            ("a port policy in the wrong case", "fleet.yaml",
             lambda m: m["spec"]["template"]["spec"]["ports"][0].update(portPolicy="PassThrough"),
             "portPolicy"),
            ("no container in the pod", "fleet.yaml", remove_containers, "containers"),
            ("an unknown field beside the ports", "fleet.yaml",
             lambda m: m["spec"]["template"]["spec"].update(healthCheck={"periodSeconds": 5}),
             "healthCheck"),
            ("an unknown field in a container", "gameserver.yaml",
             lambda m: m["spec"]["template"]["spec"]["containers"][0].update(cmd=["x"]), "cmd"),
            ("a misspelt top-level field", "gameserver.yaml",
             lambda m: m.update(specs=m["spec"]), "specs"),
            ("a counter capacity as text", "gameserver.yaml",
             lambda m: m["spec"]["counters"]["players"].update(capacity="32"), "capacity"),
            ("a list longer than Agones allows", "gameserver.yaml",
             lambda m: m["spec"]["lists"]["players"].update(capacity=1001), "capacity"),
            ("a UDP protocol Agones does not know", "gameserver.yaml",
             lambda m: m["spec"]["ports"][0].update(protocol="QUIC"), "protocol"),
            # Agones' schema types resource quantities as text, where a Deployment takes numbers.
            ("a CPU limit as a bare number", "fleet.yaml",
             lambda m: fleet_pod(m)["containers"][0]["resources"]["limits"].update(cpu=1), "cpu"),
            ("a fractional rolling-update surge", "fleet.yaml",
             lambda m: m["spec"]["strategy"]["rollingUpdate"].update(maxSurge=1.5), "maxSurge"),
            ("a strategy type Deployment knows but a Fleet does not", "fleet.yaml",
             lambda m: m["spec"]["strategy"].update(type="Rolling"), "type"),
            ("an unknown autoscaler policy", "fleetautoscaler.yaml",
             lambda m: m["spec"]["policy"].update(type="Buffered"), "type"),
            ("a buffer without its ceiling", "fleetautoscaler.yaml", drop_max_replicas,
             "maxReplicas"),
            ("a wrong API version", "fleet.yaml",
             lambda m: m.update(apiVersion="agones.dev/v2"), "no definition"),
            ("no name", "fleet.yaml", lambda m: m["metadata"].pop("name"), "metadata"),
        ]
        for title, name, change, where in cases:
            with self.subTest(title):
                errors = schema_errors(self.validators, mutated(self.manifests[name], change))
                self.assertTrue(errors, "accepted")
                self.assertIn(where, " ".join(errors))

    def test_kubernetes_extensions_accept_what_a_cluster_accepts(self):
        cases = [
            ("an integer rolling-update surge", "fleet.yaml",
             lambda m: m["spec"]["strategy"]["rollingUpdate"].update(maxSurge=1)),
            ("a null allocation overflow (nullable)", "fleet.yaml",
             lambda m: m["spec"].update(allocationOverflow=None)),
            ("the README's Counter policy on free player slots", "fleetautoscaler.yaml",
             lambda m: m["spec"].update(policy={"type": "Counter", "counter": {
                 "key": "players", "bufferSize": 64, "minCapacity": 64, "maxCapacity": 1600}})),
            ("a buffer size in percent", "fleetautoscaler.yaml",
             lambda m: m["spec"]["policy"]["buffer"].update(bufferSize="20%")),
            ("an HTTP probe on a named port (int-or-string)", "gameserver.yaml",
             lambda m: m["spec"]["template"]["spec"]["containers"][0].update(
                 livenessProbe={"httpGet": {"port": "metrics", "path": "/"}})),
        ]
        for title, name, change in cases:
            with self.subTest(title):
                self.assertEqual(
                    schema_errors(self.validators, mutated(self.manifests[name], change)), [])


class CoreObjects(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.configmap = load("configmap.yaml")
        cls.secret = load("secret.yaml")
        cls.fleet = load("fleet.yaml")
        cls.gameserver = load("gameserver.yaml")

    def test_core_objects_and_pod_templates_are_valid(self):
        requests = [("ConfigMap", self.configmap), ("Secret", self.secret),
                    ("PodTemplateSpec", pod_template(self.fleet)),
                    ("PodTemplateSpec", pod_template(self.gameserver))]
        self.assertEqual(core_errors(requests), [None] * len(requests))

    def test_broken_core_objects_are_refused(self):
        def drop_secret_key(template):
            del template["spec"]["containers"][0]["env"][0]["valueFrom"]["secretKeyRef"]["key"]

        cases = [
            ("a password that YAML reads as a number", "Secret", self.secret,
             lambda m: m["stringData"].update({"admin-password": 1234}), "stringData"),
            ("a configuration given as a mapping", "ConfigMap", self.configmap,
             lambda m: m["data"].update({"zevserver.conf": {"ServerPort": 7000}}), "data"),
            ("a Secret under another kind", "Secret", self.secret,
             lambda m: m.update(kind="Secrets"), "kind"),
            ("a Secret reference without its key", "PodTemplateSpec", pod_template(self.fleet),
             drop_secret_key, "key"),
            ("a user id as text", "PodTemplateSpec", pod_template(self.fleet),
             lambda m: m["spec"]["containers"][0]["securityContext"].update(runAsUser="10001"),
             "runAsUser"),
            ("a container without a name", "PodTemplateSpec", pod_template(self.gameserver),
             lambda m: m["spec"]["containers"][0].pop("name"), "name"),
        ]
        results = core_errors([(model, mutated(obj, change))
                               for _, model, obj, change, _ in cases])
        for (title, _, _, _, where), error in zip(cases, results):
            with self.subTest(title):
                self.assertIsNotNone(error, "accepted")
                self.assertIn(where, error)


class WhatNoSchemaSays(unittest.TestCase):
    """Hand checks: the allocation (which has no schema) and how the files fit together."""

    @classmethod
    def setUpClass(cls):
        cls.fleet = load("fleet.yaml")
        cls.gameserver = load("gameserver.yaml")
        cls.autoscaler = load("fleetautoscaler.yaml")
        cls.allocation = load("allocation.yaml")
        cls.configmap = load("configmap.yaml")
        cls.secret = load("secret.yaml")
        cls.conf = cls.configmap["data"]["zevserver.conf"]

    def test_game_server_is_the_fleet_template(self):
        self.assertEqual(self.gameserver["spec"], self.fleet["spec"]["template"]["spec"])
        self.assertEqual(self.gameserver["metadata"]["labels"],
                         self.fleet["spec"]["template"]["metadata"]["labels"])

    def test_allocation_shape(self):
        alloc = self.allocation
        self.assertEqual(alloc["apiVersion"], "allocation.agones.dev/v1")
        self.assertEqual(alloc["kind"], "GameServerAllocation")
        self.assertTrue(alloc["metadata"].get("name") or alloc["metadata"].get("generateName"))
        body = alloc["spec"]
        self.assertLessEqual(set(body), {"selectors", "scheduling", "priorities", "metadata",
                                         "counters", "lists"})
        self.assertIn(body.get("scheduling", "Packed"), ("Packed", "Distributed"))
        selectors = body["selectors"]
        self.assertTrue(selectors)
        template_labels = self.fleet["spec"]["template"]["metadata"]["labels"]
        declared = game_server_fields(self.fleet)
        for index, selector in enumerate(selectors):
            with self.subTest(selector=index):
                self.assertLessEqual(set(selector), {"matchLabels", "matchExpressions",
                                                     "gameServerState", "players", "counters",
                                                     "lists"})
                labels = selector["matchLabels"]
                self.assertEqual(labels[MAP_LABEL], template_labels[MAP_LABEL])
                self.assertEqual(labels.get("agones.dev/fleet", self.fleet["metadata"]["name"]),
                                 self.fleet["metadata"]["name"])
                self.assertIn(selector.get("gameServerState", "Ready"), ("Ready", "Allocated"))
                for kind in ("counters", "lists"):
                    for name, bounds in selector.get(kind, {}).items():
                        self.assertIn(name, declared[kind])
                        self.assertLessEqual(set(bounds), {"minCount", "maxCount", "minAvailable",
                                                           "maxAvailable", "containsValue"})
        self.assertIn("Ready", [s.get("gameServerState", "Ready") for s in selectors])
        for priority in body.get("priorities", []):
            kind = {"Counter": "counters", "List": "lists"}[priority["type"]]
            self.assertIn(priority["key"], declared[kind])
            self.assertIn(priority.get("order", "Ascending"), ("Ascending", "Descending"))

    def test_references_between_files(self):
        self.assertEqual(self.autoscaler["spec"]["fleetName"], self.fleet["metadata"]["name"])
        for manifest in (self.fleet, self.gameserver):
            with self.subTest(manifest["kind"]):
                pod = pod_template(manifest)["spec"]
                volumes = {v["name"]: v for v in pod["volumes"]}
                self.assertEqual(volumes["config"]["configMap"]["name"],
                                 self.configmap["metadata"]["name"])
                self.assertIn("emptyDir", volumes["work"])
                (container,) = pod["containers"]
                mounts = {m["mountPath"]: m["name"] for m in container["volumeMounts"]}
                self.assertEqual(mounts, {"/etc/zevserver": "config", "/var/lib/zevserver": "work"})
                env = {e["name"]: e for e in container["env"]}
                ref = env["ZEV_ADMIN_PASSWORD"]["valueFrom"]["secretKeyRef"]
                self.assertEqual(ref["name"], self.secret["metadata"]["name"])
                self.assertIn(ref["key"], self.secret["stringData"])

    def test_container_runs_the_adapter_locked_down(self):
        with open(ARGS.cmake_lists, encoding="utf-8") as f:
            version = re.search(r"project\(zevserver VERSION ([0-9.]+)", f.read()).group(1)
        for manifest in (self.fleet, self.gameserver):
            with self.subTest(manifest["kind"]):
                (container,) = pod_template(manifest)["spec"]["containers"]
                self.assertEqual(container["image"], f"zevserver:{version}")
                self.assertEqual(container["command"], ["/usr/bin/zevfleet"])
                self.assertEqual(container["args"][:3], ["--", "-c", "/etc/zevserver/zevserver.conf"])
                security = container["securityContext"]
                self.assertEqual((security["runAsNonRoot"], security["runAsUser"]), (True, 10001))
                self.assertEqual((security["readOnlyRootFilesystem"],
                                  security["allowPrivilegeEscalation"]), (True, False))
                self.assertEqual(security["capabilities"]["drop"], ["ALL"])

    def test_ports_players_and_map_follow_the_configuration(self):
        max_players = int(configured(self.conf, "MaxPlayers"))
        for manifest in (self.fleet, self.gameserver):
            with self.subTest(manifest["kind"]):
                body = game_server_fields(manifest)
                # Passthrough: Agones sets the container port to the host port it picks; a
                # manifest that names one is refused by Agones' own validation.
                (port,) = body["ports"]
                self.assertEqual((port["name"], port["portPolicy"], port.get("protocol", "UDP")),
                                 ("game", "Passthrough", "UDP"))
                self.assertNotIn("containerPort", port)
                self.assertNotIn("hostPort", port)
                self.assertEqual(body["counters"]["players"]["capacity"], max_players)
                self.assertEqual(body["lists"]["players"]["capacity"], max_players)
                (container,) = pod_template(manifest)["spec"]["containers"]
                env = {e["name"]: e.get("value") for e in container.get("env", [])}
                game_map = int(env.get("ZEV_GAME_MAP") or configured(self.conf, "GameMap"))
                labels = manifest["spec"]["template"]["metadata"]["labels"] \
                    if manifest["kind"] == "Fleet" else manifest["metadata"]["labels"]
                self.assertEqual(labels[MAP_LABEL], MAP_LABELS[game_map])
                self.assertEqual(manifest["metadata"]["labels"][MAP_LABEL], MAP_LABELS[game_map])

    def test_label_syntax(self):
        key_re = re.compile(r"^([a-z0-9]([-a-z0-9.]{0,251}[a-z0-9])?/)?"
                            r"[A-Za-z0-9]([-A-Za-z0-9_.]{0,61}[A-Za-z0-9])?$")
        value_re = re.compile(r"^([A-Za-z0-9]([-A-Za-z0-9_.]{0,61}[A-Za-z0-9])?)?$")
        found = []
        for manifest in (self.fleet, self.gameserver, self.autoscaler, self.configmap,
                         self.secret):
            found.append(manifest["metadata"].get("labels", {}))
        found.append(self.fleet["spec"]["template"]["metadata"]["labels"])
        found += [s["matchLabels"] for s in self.allocation["spec"]["selectors"]]
        for labels in found:
            for key, value in labels.items():
                with self.subTest(key=key):
                    self.assertRegex(key, key_re)
                    self.assertRegex(value, value_re)

    def test_configuration_is_accepted_by_the_server(self):
        with tempfile.TemporaryDirectory() as work:
            path = os.path.join(work, "zevserver.conf")
            with open(path, "w", encoding="utf-8") as f:
                f.write(self.conf)
            env = dict(os.environ, ZEV_ADMIN_PASSWORD="from-the-secret")
            done = subprocess.run([ARGS.zevserver, "--check-config", "-c", path], cwd=work,
                                  env=env, capture_output=True, text=True, timeout=30)
        output = done.stdout + done.stderr
        self.assertEqual(done.returncode, 0, output)
        self.assertNotIn("WARNING", output)
        for key, value in (("AdminServer", "1"), ("AdminIPAddress", "127.0.0.1"),
                           ("AdminAllowShutdown", "1"), ("ASE", "0"), ("LogFile", None)):
            with self.subTest(key):
                self.assertEqual(configured(self.conf, key), value)


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--manifests", required=True, help="deploy/agones")
    parser.add_argument("--crds", required=True, help="the Agones CRD file")
    parser.add_argument("--kube-validator", required=True,
                        help="the folder scripts/fetch-kube-validator installed into")
    parser.add_argument("--node", default="node")
    parser.add_argument("--zevserver", required=True)
    parser.add_argument("--cmake-lists", required=True, help="the top CMakeLists.txt")
    ARGS, rest = parser.parse_known_args()
    for name in ("manifests", "crds", "kube_validator", "zevserver", "cmake_lists"):
        setattr(ARGS, name, os.path.abspath(getattr(ARGS, name)))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
