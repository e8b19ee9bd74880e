#!/usr/bin/env python3
"""Checks the deployment template, deploy/template.yaml (AWS SAM).

It is read with a YAML loader that accepts CloudFormation's short-form tags
(!Ref, !Sub, !If ...). The checks: every parameter is used; the functions run
the zips that the builds make, on provided.al2023 with handler bootstrap, one
function per architecture, each under the condition of its architecture; the
stream mapping passes every setting of the stream through; the log group
keeps its events for the retention parameter.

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

    def test_every_parameter_is_used(self):
        used = references(self.resources) | references(self.template.get("Conditions", {}))
        self.assertEqual(sorted(set(self.parameters) - used), [])

    def test_the_parameters_are_the_settings_of_the_function_and_its_stream(self):
        self.assertEqual(
            sorted(self.parameters),
            sorted([
                "Architecture", "StreamArn", "BatchSize", "StartingPosition",
                "MaximumBatchingWindowInSeconds", "ParallelizationFactor",
                "BisectBatchOnFunctionError", "MaximumRetryAttempts", "LogRetentionInDays",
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
        self.assertEqual(mapping["EventSourceArn"], {"Ref": "StreamArn"})
        for setting in ("BatchSize", "StartingPosition", "MaximumBatchingWindowInSeconds",
                        "ParallelizationFactor", "BisectBatchOnFunctionError",
                        "MaximumRetryAttempts"):
            with self.subTest(setting=setting):
                self.assertEqual(mapping[setting], {"Ref": setting})
        functions = [n for n, r in self.resources.items() if r["Type"] == "AWS::Serverless::Function"]
        self.assertEqual(references(mapping["FunctionName"]) - {"IsArm64", "IsX86"}, set(functions))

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
        (role,) = [r["Properties"] for r in self.resources.values() if r["Type"] == "AWS::IAM::Role"]
        self.assertNotIn("Policies", role)
        (policy,) = role["ManagedPolicyArns"]
        self.assertTrue(policy["Fn::Sub"].endswith(":policy/service-role/AWSLambdaKinesisExecutionRole"))


if __name__ == "__main__":
    SOURCE_DIR = Path(sys.argv[1])
    for argument in sys.argv[2:]:
        arch, preset, zip_name = argument.split(":")
        ZIPS[arch] = preset_binary_dir(preset) / zip_name
    unittest.main(argv=sys.argv[:1], verbosity=2)
