/*
 * Runs the record generator under protoc's plugin protocol through PluginMain.
 */
#include <google/protobuf/compiler/plugin.h>

#include "tools/generator.h"

int main(int argc, char* argv[]) {
  tools::MessageCodeGenerator generator;
  return google::protobuf::compiler::PluginMain(argc, argv, &generator);
}
