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

  template_test.py <source dir> <arch>:<preset>:<zip name>...

where <preset> is the configure preset (CMakePresets.json) whose build makes
the package, and <zip name> the file it makes in its build folder.
"""
import json
import re
import sys
import unittest
from pathlib import Path

import yaml

SOURCE_DIR = Path(".")
ZIPS = {}  # architecture -> the zip its build makes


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
        """The resources made for the default parameters with `overrides`,
        resolved, by name."""
        parameters = {n: p.get("Default") for n, p in self.parameters.items()}
        parameters["StreamArn"] = "arn:aws:kinesis:eu-west-1:123456789012:stream/orders"
        parameters.update(overrides)
        conditions = self.template["Conditions"]
        made = {}
        for name, resource in self.resources.items():
            if "Condition" in resource and not evaluate(
                    conditions, {"Condition": resource["Condition"]}, parameters):
                continue
            made[name] = resolve(conditions, resource, parameters)
        return made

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


if __name__ == "__main__":
    SOURCE_DIR = Path(sys.argv[1])
    for argument in sys.argv[2:]:
        arch, preset, zip_name = argument.split(":")
        ZIPS[arch] = preset_binary_dir(preset) / zip_name
    unittest.main(argv=sys.argv[:1], verbosity=2)
