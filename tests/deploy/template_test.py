#!/usr/bin/env python3
"""Checks the deployment template, deploy/template.yaml (AWS SAM).

It is read with a YAML loader that accepts CloudFormation's short-form tags
(!Ref, !Sub, !If ...). The checks: every parameter is used; the functions run
the zips that the builds make, on provided.al2023 with handler bootstrap, one
function per architecture, each under the condition of its architecture; the
stream mapping passes every setting of the stream through; the defaults never
hold the shard back; every optional parameter does what it says, for each of
its values (the template resolved for them: conditions, Fn::If and
AWS::NoValue); the log group keeps its events for the retention parameter.
Where the npm registry's packages for it are installed (KD_TEMPLATE_TOOLS_DIR),
the template also goes through cfn-lint, which may report only what is on a
list of its own known faults, and its resources are checked against the
current CloudFormation resource schemas in the AWS CDK's resource database.

  template_test.py <source dir> <arch>:<preset>:<zip name>...

where <preset> is the configure preset (CMakePresets.json) whose build makes
the package, and <zip name> the file it makes in its build folder.
"""
import gzip
import json
import os
import re
import subprocess
import sys
import unittest
from pathlib import Path

import yaml

SOURCE_DIR = Path(".")
ZIPS = {}  # architecture -> the zip its build makes
# Where scripts/setup installs the npm registry's cfn-lint and the AWS CDK's
# resource database (as cfn-resource-db).
TOOLS_DIR = Path(os.environ.get("KD_TEMPLATE_TOOLS_DIR", "/opt/kd-template"))


def preset_binary_dir(name):
    """The build folder of the configure preset `name`, as CMake resolves it
    (binaryDir, inherited, with ${sourceDir} and ${presetName})."""
    with open(SOURCE_DIR / "CMakePresets.json", encoding="utf-8") as f:
        presets = {p["name"]: p for p in json.load(f)["configurePresets"]}
    preset = presets[name]
    while "binaryDir" not in preset:
        preset = presets[preset["inherits"]]
    text = preset["binaryDir"].replace("${sourceDir}", str(SOURCE_DIR))
    return Path(text.replace("${presetName}", name))


class CloudFormationLoader(yaml.SafeLoader):
    """A safe loader that reads the short form of intrinsic functions."""


def _short_form(loader, tag_suffix, node):
    if isinstance(node, yaml.ScalarNode):
        value = loader.construct_scalar(node)
    elif isinstance(node, yaml.SequenceNode):
        value = loader.construct_sequence(node, deep=True)
    else:
        value = loader.construct_mapping(node, deep=True)
    if tag_suffix == "Ref":
        return {"Ref": value}
    if tag_suffix == "Condition":
        return {"Condition": value}
    if tag_suffix == "GetAtt" and isinstance(value, str):
        value = value.split(".", 1)
    return {"Fn::" + tag_suffix: value}


CloudFormationLoader.add_multi_constructor("!", _short_form)


def load_template():
    path = SOURCE_DIR / "deploy" / "template.yaml"
    with open(path, encoding="utf-8") as f:
        return yaml.load(f, Loader=CloudFormationLoader)


def references(node):
    """Every name the node refers to: Ref targets, ${Name} in Sub strings,
    Condition names."""
    found = set()
    if isinstance(node, dict):
        for key, value in node.items():
            if key in ("Ref", "Condition") and isinstance(value, str):
                found.add(value)
            elif key == "Fn::Sub":
                text = value if isinstance(value, str) else value[0]
                found.update(re.findall(r"\$\{([^}!.]+)\}", text))
                if not isinstance(value, str):
                    found.update(references(value[1]))
            else:
                found.update(references(value))
    elif isinstance(node, list):
        for value in node:
            found.update(references(value))
    return found


def evaluate(conditions, node, parameters):
    """The value of a condition expression (Fn::Equals, Fn::Not, Fn::And,
    Fn::Or, Condition, Ref of a parameter) for the given parameter values."""
    if not isinstance(node, dict):
        return node
    ((key, value),) = node.items()
    if key == "Ref":
        return parameters[value]
    if key == "Condition":
        return evaluate(conditions, conditions[value], parameters)
    args = [evaluate(conditions, v, parameters) for v in value]
    if key == "Fn::Equals":
        return args[0] == args[1]
    if key == "Fn::Not":
        return not args[0]
    if key == "Fn::And":
        return all(args)
    if key == "Fn::Or":
        return any(args)
    raise ValueError(f"not a condition: {key}")


NO_VALUE = object()  # AWS::NoValue: the property is left out


def resolve(conditions, node, parameters):
    """The node with Fn::If decided, Refs of parameters replaced by their
    values and properties set to AWS::NoValue left out."""
    if isinstance(node, dict):
        if len(node) == 1:
            ((key, value),) = node.items()
            if key == "Ref" and value == "AWS::NoValue":
                return NO_VALUE
            if key == "Ref" and value in parameters:
                return parameters[value]
            if key == "Fn::If":
                name, then, otherwise = value
                chosen = then if evaluate(conditions, {"Condition": name}, parameters) else otherwise
                return resolve(conditions, chosen, parameters)
        out = {}
        for key, value in node.items():
            value = resolve(conditions, value, parameters)
            if value is not NO_VALUE:
                out[key] = value
        return out
    if isinstance(node, list):
        values = [resolve(conditions, v, parameters) for v in node]
        return [v for v in values if v is not NO_VALUE]
    return node


def deployed(template, **overrides):
    """The resources that `template` makes for its default parameters with
    `overrides`, resolved, by name."""
    parameters = {n: p.get("Default") for n, p in template["Parameters"].items()}
    parameters["StreamArn"] = STREAM_ARN
    parameters.update(overrides)
    conditions = template["Conditions"]
    made = {}
    for name, resource in template["Resources"].items():
        if "Condition" in resource and not evaluate(
                conditions, {"Condition": resource["Condition"]}, parameters):
            continue
        made[name] = resolve(conditions, resource, parameters)
    return made


class TemplateTest(unittest.TestCase):
    def setUp(self):
        self.template = load_template()
        self.parameters = self.template["Parameters"]
        self.resources = self.template["Resources"]

    def test_the_loader_reads_short_form_tags(self):
        text = "A: !Ref X\nB: !GetAtt R.Arn\nC: !If [Cond, !Sub 'a${X}', !Ref Y]\nD: !Condition Cond\n"
        self.assertEqual(
            yaml.load(text, Loader=CloudFormationLoader),
            {
                "A": {"Ref": "X"},
                "B": {"Fn::GetAtt": ["R", "Arn"]},
                "C": {"Fn::If": ["Cond", {"Fn::Sub": "a${X}"}, {"Ref": "Y"}]},
                "D": {"Condition": "Cond"},
            },
        )

    def deployed(self, **overrides):
        return deployed(self.template, **overrides)

    def mapping(self, **overrides):
        (mapping,) = [r["Properties"] for r in self.deployed(**overrides).values()
                      if r["Type"] == "AWS::Lambda::EventSourceMapping"]
        return mapping

    def function(self, **overrides):
        (function,) = [r["Properties"] for r in self.deployed(**overrides).values()
                       if r["Type"] == "AWS::Serverless::Function"]
        return function

    def test_every_parameter_is_used(self):
        used = references(self.resources) | references(self.template.get("Conditions", {}))
        self.assertEqual(sorted(set(self.parameters) - used), [])

    def test_the_parameters_are_the_settings_of_the_function_and_its_stream(self):
        self.assertEqual(
            sorted(self.parameters),
            sorted([
                "Architecture", "StreamArn", "BatchSize", "StartingPosition",
                "StartingPositionTimestamp", "MaximumBatchingWindowInSeconds",
                "ParallelizationFactor", "BisectBatchOnFunctionError", "MaximumRetryAttempts",
                "MaximumRecordAgeInSeconds", "OnFailureQueue", "EnhancedFanOut", "FilterPattern",
                "TumblingWindowInSeconds", "LogFormat", "LogLevel", "LogGroupClass",
                "Deaggregate", "LogRetentionInDays",
            ]),
        )
        self.assertEqual(self.parameters["Architecture"]["AllowedValues"], ["x86_64", "arm64"])

    def test_each_architecture_runs_the_zip_its_build_makes(self):
        functions = {
            name: r for name, r in self.resources.items()
            if r["Type"] == "AWS::Serverless::Function"
        }
        self.assertEqual(len(functions), len(ZIPS))
        conditions = self.template["Conditions"]
        by_arch = {}
        for name, resource in functions.items():
            with self.subTest(function=name):
                props = resource["Properties"]
                self.assertEqual(props["Runtime"], "provided.al2023")
                self.assertEqual(props["Handler"], "bootstrap")
                (arch,) = props["Architectures"]
                by_arch[arch] = name
                code = (SOURCE_DIR / "deploy" / props["CodeUri"]).resolve()
                self.assertEqual(code, ZIPS[arch].resolve())
                # Made exactly when the parameter names its architecture.
                for value in self.parameters["Architecture"]["AllowedValues"]:
                    made = evaluate(conditions, {"Condition": resource["Condition"]},
                                    {"Architecture": value})
                    self.assertEqual(made, value == arch, f"Architecture={value}")
        self.assertEqual(sorted(by_arch), sorted(ZIPS))

    def test_the_stream_mapping_passes_every_setting_through(self):
        (mapping,) = [
            r["Properties"] for r in self.resources.values()
            if r["Type"] == "AWS::Lambda::EventSourceMapping"
        ]
        for setting in ("BatchSize", "StartingPosition", "MaximumBatchingWindowInSeconds",
                        "ParallelizationFactor", "BisectBatchOnFunctionError",
                        "MaximumRetryAttempts", "MaximumRecordAgeInSeconds",
                        "TumblingWindowInSeconds"):
            with self.subTest(setting=setting):
                self.assertEqual(mapping[setting], {"Ref": setting})
        functions = [n for n, r in self.resources.items() if r["Type"] == "AWS::Serverless::Function"]
        self.assertEqual(references(mapping["FunctionName"]) - {"IsArm64", "IsX86"}, set(functions))

    def test_the_defaults_never_hold_the_shard_back(self):
        retries = self.parameters["MaximumRetryAttempts"]
        self.assertGreaterEqual(retries["MinValue"], 0)  # -1, retrying until expiry, is refused
        self.assertLessEqual(retries["Default"], 3)
        age = self.parameters["MaximumRecordAgeInSeconds"]
        self.assertGreaterEqual(age["MinValue"], 60)  # -1, no limit, is refused
        self.assertLessEqual(age["Default"], 24 * 3600)
        mapping = self.mapping()
        self.assertEqual(mapping["BisectBatchOnFunctionError"], "true")
        self.assertEqual(mapping["MaximumRetryAttempts"], retries["Default"])
        self.assertEqual(mapping["MaximumRecordAgeInSeconds"], age["Default"])
        self.assertEqual(mapping["EventSourceArn"],
                         "arn:aws:kinesis:eu-west-1:123456789012:stream/orders")
        for absent in ("FilterCriteria", "DestinationConfig", "StartingPositionTimestamp"):
            with self.subTest(absent=absent):
                self.assertNotIn(absent, mapping)
        self.assertEqual(mapping["TumblingWindowInSeconds"], 0)

    def test_the_on_failure_queue_is_made_and_used_only_when_asked_for(self):
        for value in ("false", "true"):
            with self.subTest(OnFailureQueue=value):
                made = self.deployed(OnFailureQueue=value)
                queues = [n for n, r in made.items() if r["Type"] == "AWS::SQS::Queue"]
                (role,) = [r["Properties"] for r in made.values() if r["Type"] == "AWS::IAM::Role"]
                mapping = self.mapping(OnFailureQueue=value)
                if value == "false":
                    self.assertEqual(queues, [])
                    self.assertNotIn("DestinationConfig", mapping)
                    self.assertNotIn("Policies", role)
                    continue
                (queue,) = queues
                arn = {"Fn::GetAtt": [queue, "Arn"]}
                self.assertEqual(mapping["DestinationConfig"], {"OnFailure": {"Destination": arn}})
                (policy,) = role["Policies"]
                (statement,) = policy["PolicyDocument"]["Statement"]
                self.assertEqual(statement, {"Effect": "Allow", "Action": "sqs:SendMessage",
                                             "Resource": arn})

    def test_enhanced_fan_out_reads_through_a_consumer_of_its_own(self):
        made = self.deployed(EnhancedFanOut="true")
        (consumer,) = [n for n, r in made.items() if r["Type"] == "AWS::Kinesis::StreamConsumer"]
        self.assertEqual(made[consumer]["Properties"]["StreamARN"],
                         "arn:aws:kinesis:eu-west-1:123456789012:stream/orders")
        self.assertEqual(self.mapping(EnhancedFanOut="true")["EventSourceArn"],
                         {"Fn::GetAtt": [consumer, "ConsumerARN"]})
        self.assertEqual([r for r in self.deployed().values()
                          if r["Type"] == "AWS::Kinesis::StreamConsumer"], [])

    def test_the_mapping_options_reach_the_mapping(self):
        pattern = '{"partitionKey": ["pk-1"]}'
        self.assertEqual(self.mapping(FilterPattern=pattern)["FilterCriteria"],
                         {"Filters": [{"Pattern": pattern}]})
        self.assertEqual(self.mapping(TumblingWindowInSeconds=300)["TumblingWindowInSeconds"], 300)
        self.assertIn("AT_TIMESTAMP", self.parameters["StartingPosition"]["AllowedValues"])
        mapping = self.mapping(StartingPosition="AT_TIMESTAMP", StartingPositionTimestamp=1714641247)
        self.assertEqual(mapping["StartingPosition"], "AT_TIMESTAMP")
        self.assertEqual(mapping["StartingPositionTimestamp"], 1714641247)
        self.assertNotIn("StartingPositionTimestamp",
                         self.mapping(StartingPosition="TRIM_HORIZON",
                                      StartingPositionTimestamp=1714641247))

    def test_the_function_options_reach_the_function_and_its_log(self):
        for arch in self.parameters["Architecture"]["AllowedValues"]:
            with self.subTest(Architecture=arch):
                text = self.function(Architecture=arch)["LoggingConfig"]
                self.assertEqual(text["LogFormat"], "Text")
                self.assertNotIn("ApplicationLogLevel", text)  # only the JSON format has levels
                json_log = self.function(Architecture=arch, LogFormat="JSON",
                                         LogLevel="WARN")["LoggingConfig"]
                self.assertEqual((json_log["LogFormat"], json_log["ApplicationLogLevel"]),
                                 ("JSON", "WARN"))
                for value in ("0", "1"):
                    env = self.function(Architecture=arch, Deaggregate=value)["Environment"]
                    self.assertEqual(env["Variables"], {"KINESIS_DUMP_DEAGGREGATE": value})
        self.assertEqual(self.parameters["LogGroupClass"]["AllowedValues"],
                         ["STANDARD", "INFREQUENT_ACCESS"])
        for value in ("STANDARD", "INFREQUENT_ACCESS"):
            with self.subTest(LogGroupClass=value):
                (group,) = [r["Properties"] for r in self.deployed(LogGroupClass=value).values()
                            if r["Type"] == "AWS::Logs::LogGroup"]
                self.assertEqual(group["LogGroupClass"], value)

    def test_the_functions_log_to_the_log_group_with_its_retention(self):
        (group_name,) = [n for n, r in self.resources.items() if r["Type"] == "AWS::Logs::LogGroup"]
        group = self.resources[group_name]["Properties"]
        self.assertEqual(group["RetentionInDays"], {"Ref": "LogRetentionInDays"})
        for name, resource in self.resources.items():
            if resource["Type"] == "AWS::Serverless::Function":
                with self.subTest(function=name):
                    self.assertEqual(resource["Properties"]["LoggingConfig"]["LogGroup"],
                                     {"Ref": group_name})

    def test_the_role_has_only_the_kinesis_execution_policy(self):
        (role,) = [r["Properties"] for r in self.deployed().values()
                   if r["Type"] == "AWS::IAM::Role"]
        self.assertNotIn("Policies", role)
        (policy,) = role["ManagedPolicyArns"]
        self.assertTrue(policy["Fn::Sub"].endswith(":policy/service-role/AWSLambdaKinesisExecutionRole"))


STREAM_ARN = "arn:aws:kinesis:eu-west-1:123456789012:stream/orders"
# The parameter values the validators check the template for: the defaults,
# and every option switched on, on each architecture.
EVERY_OPTION = {
    "StartingPosition": "AT_TIMESTAMP", "StartingPositionTimestamp": "1714641247",
    "OnFailureQueue": "true", "EnhancedFanOut": "true",
    "FilterPattern": '{"data":{"kind":["order"]}}', "LogFormat": "JSON", "LogLevel": "WARN",
    "LogGroupClass": "INFREQUENT_ACCESS", "Deaggregate": "1", "TumblingWindowInSeconds": "120",
}
CHECKED_PARAMETERS = {
    "defaults": {},
    "every option on, x86_64": {**EVERY_OPTION, "Architecture": "x86_64"},
    "every option on, arm64": {**EVERY_OPTION, "Architecture": "arm64"},
}

# What the npm registry's cfn-lint (1.9.7, 2019; the maintained validator is
# not on npm) reports on this template that is no fault of the template, as
# (place, message). Its CloudFormation resource definitions (version 2.29.0) and
# its copy of the SAM 2016-10-31 function properties predate these
# properties, all valid today:
OUTDATED_PROPERTY_LISTS = {
    ("Resources > LogGroup > Properties > LogGroupClass",
     "LogGroupClass is not a valid property of AWS::Logs::LogGroup"),
    *[(f"Resources > {function} > Properties > {name}",
       f"{name} is not a valid property of AWS::Serverless::Function")
      for function in ("FunctionX86", "FunctionArm64")
      for name in ("Architectures", "LoggingConfig")],
    *[(f"Resources > StreamMapping > Properties > {name}",
       f"{name} is not a valid property of AWS::Lambda::EventSourceMapping")
      for name in ("StartingPositionTimestamp", "MaximumBatchingWindowInSeconds",
                   "ParallelizationFactor", "BisectBatchOnFunctionError", "MaximumRetryAttempts",
                   "MaximumRecordAgeInSeconds", "TumblingWindowInSeconds", "FilterCriteria",
                   "DestinationConfig")],
}
# And two limits of its own: it takes each item of a list chosen by Fn::If
# for a function call, so it refuses a list of policies; and the value it
# makes up for an attribute read through Fn::GetAtt is no ARN, so it refuses
# an ARN property set from one.
VALIDATOR_LIMITS = {
    ("Resources > FunctionRole > Properties > Policies",
     "Fn::If does not allow PolicyName as a nested function within an array"),
    ("Resources > StreamMapping > Properties > EventSourceArn",
     "Expecting an ARN, got 'mockAttr_Consumer'"),
}

# Runs cfn-lint's own validation on a template given as JSON on standard
# input with the parameter values given as JSON, and writes its result.
LINT_SCRIPT = """
const [dir, parameters] = process.argv.slice(1);
const lint = require(dir + '/node_modules/cfn-lint');
const template = JSON.parse(require('fs').readFileSync(0, 'utf8'));
const result = lint.validateJsonObject(template, {parameters: JSON.parse(parameters)});
process.stdout.write(JSON.stringify(result));
"""


class ValidatorTest(unittest.TestCase):
    """The template through the npm registry's CloudFormation validator: it
    resolves Ref, Fn::Sub, Fn::GetAtt (the resource and its attribute),
    Fn::If and the conditions for the parameter values; checks each value
    against its parameter's AllowedValues; knows the resource types and
    their properties, the required ones and the types of their values; and
    SAM functions' property names, not their types, without the SAM
    transform."""

    def setUp(self):
        if "KD_NODE" not in os.environ:
            self.skipTest("KD_NODE is not set: CTest gives it the node that the build found")
        if os.environ.get("KD_NODE_MISSING"):
            self.skipTest(os.environ["KD_NODE_MISSING"])
        if not (TOOLS_DIR / "node_modules" / "cfn-lint").is_dir():
            self.skipTest(f"cfn-lint missing in {TOOLS_DIR} (scripts/setup installs it)")
        self.node = os.environ["KD_NODE"]

    def findings(self, parameters):
        """cfn-lint's findings, as (place, message), for the template with
        `parameters`. Its YAML reader does not know !Condition, so it is
        given the template as JSON."""
        run = subprocess.run(
            [self.node, "-e", LINT_SCRIPT, str(TOOLS_DIR), json.dumps(parameters)],
            input=json.dumps(load_template()), capture_output=True, text=True, check=False)
        self.assertEqual(run.returncode, 0, run.stderr)
        result = json.loads(run.stdout)
        return {(f["resource"], f["message"]) for level in result["errors"].values() for f in level}

    def test_every_finding_is_a_known_fault_of_the_validator(self):
        known = OUTDATED_PROPERTY_LISTS | VALIDATOR_LIMITS
        seen = set()
        for name, overrides in CHECKED_PARAMETERS.items():
            with self.subTest(parameters=name):
                found = self.findings({"StreamArn": STREAM_ARN, **overrides})
                self.assertEqual(found - known, set())
                seen |= found
        # A finding that no longer comes up leaves the list.
        self.assertEqual(known - seen, set())


# Properties that SAM hands unchanged to the resource it makes, where the
# schemas' copy of the SAM properties (below) is older than they are:
# checked as that resource's own.
PASSED_THROUGH = {("AWS::Serverless::Function", "LoggingConfig"): "AWS::Lambda::Function"}
INTRINSICS = {"Ref", "Condition", "Fn::GetAtt", "Fn::Sub", "Fn::Join", "Fn::If", "Fn::Select",
              "Fn::Split", "Fn::ImportValue", "Fn::FindInMap", "Fn::Base64", "Fn::GetAZs"}


class ResourceSchemas:
    """The CloudFormation resource types, their properties and attributes, as
    the AWS CDK's resource database on the npm registry holds them (from the
    CloudFormation registry's current schemas and those of SAM)."""

    def __init__(self, path):
        with gzip.open(path, "rt", encoding="utf-8") as f:
            db = json.load(f)["schema"]
        self.resources = {r["cloudFormationType"]: r for r in db["resource"]["entities"]}
        self.definitions = {t["$id"]: t for t in db["typeDefinition"]["entities"]}

    def problems(self, resource_type, properties):
        """What is wrong with `properties` for `resource_type`, as (place,
        problem): unknown types and properties, missing required ones, and
        values of the wrong kind. Values that intrinsic functions make are
        taken as they come; texts stand for numbers and booleans, as
        CloudFormation converts them."""
        if resource_type not in self.resources:
            return [("", "unknown resource type")]
        fields = dict(self.resources[resource_type]["properties"])
        for (kind, name), target in PASSED_THROUGH.items():
            if kind == resource_type and name not in fields:
                fields[name] = self.resources[target]["properties"][name]
        return self._structure(fields, properties, "")

    def _structure(self, fields, value, place):
        if not isinstance(value, dict):
            return [(place, f"not an object: {value!r}")]
        found = [(f"{place}{name}", "unknown property") for name in value if name not in fields]
        found += [(f"{place}{name}", "required property missing")
                  for name, field in fields.items() if field.get("required") and name not in value]
        for name, v in value.items():
            if name in fields:
                found += self._value(fields[name]["type"], v, f"{place}{name}")
        return found

    def _value(self, kind, value, place):
        if isinstance(value, dict) and len(value) == 1 and next(iter(value)) in INTRINSICS:
            return []
        t = kind["type"]
        if t == "ref":
            fields = self.definitions[kind["reference"]["$ref"]].get("properties", {})
            return self._structure(fields, value, place + ".")
        if t == "array" or t == "tag":
            if not isinstance(value, list):
                return [(place, f"not a list: {value!r}")]
            if t == "tag":
                return []
            return [p for i, v in enumerate(value)
                    for p in self._value(kind["element"], v, f"{place}[{i}]")]
        if t == "map":
            if not isinstance(value, dict):
                return [(place, f"not a map: {value!r}")]
            return [p for k, v in value.items()
                    for p in self._value(kind["element"], v, f"{place}.{k}")]
        if t == "union":
            options = [self._value(option, value, place) for option in kind["types"]]
            return [] if any(not o for o in options) else options[0]
        text = str(value).lower()
        fits = {
            "string": not isinstance(value, (dict, list)),
            "integer": isinstance(value, int) or re.fullmatch(r"-?[0-9]+", text) is not None,
            "number": isinstance(value, (int, float))
                      or re.fullmatch(r"-?[0-9.]+(e-?[0-9]+)?", text) is not None,
            "boolean": text in ("true", "false"),
        }.get(t, True)
        return [] if fits else [(place, f"not a {t}: {value!r}")]

    def attributes(self, resource_type):
        return set(self.resources.get(resource_type, {}).get("attributes", {}))


def get_atts(node):
    """Every (resource, attribute) that the node reads through Fn::GetAtt."""
    if isinstance(node, dict):
        if set(node) == {"Fn::GetAtt"}:
            return [tuple(node["Fn::GetAtt"])]
        return [g for v in node.values() for g in get_atts(v)]
    if isinstance(node, list):
        return [g for v in node for g in get_atts(v)]
    return []


class ResourceSchemaTest(unittest.TestCase):
    """The template's resources, resolved for each checked set of parameter
    values, against the current CloudFormation resource schemas: their types,
    their properties at every level, the required ones, the kinds of their
    values, and the attributes read through Fn::GetAtt."""

    def setUp(self):
        path = TOOLS_DIR / "node_modules" / "cfn-resource-db" / "db.json.gz"
        if not path.is_file():
            self.skipTest(
                f"the CDK's resource database (cfn-resource-db) missing in {TOOLS_DIR} "
                "(scripts/setup installs it)")
        self.schemas = ResourceSchemas(path)
        self.template = load_template()

    def test_the_resources_fit_the_resource_schemas(self):
        for name, overrides in CHECKED_PARAMETERS.items():
            with self.subTest(parameters=name):
                made = deployed(self.template, **overrides)
                found = []
                for logical_id, resource in made.items():
                    problems = self.schemas.problems(resource["Type"], resource.get("Properties", {}))
                    found += [(logical_id, place, problem) for place, problem in problems]
                    for target, attribute in get_atts(resource):
                        if attribute not in self.schemas.attributes(made[target]["Type"]):
                            found.append((logical_id, f"{target}.{attribute}", "no such attribute"))
                self.assertEqual(found, [])


if __name__ == "__main__":
    SOURCE_DIR = Path(sys.argv[1])
    for argument in sys.argv[2:]:
        arch, preset, zip_name = argument.split(":")
        ZIPS[arch] = preset_binary_dir(preset) / zip_name
    unittest.main(argv=sys.argv[:1], verbosity=2)
