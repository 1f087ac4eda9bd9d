// Starts qmx-dap for "qmx" debug sessions: the adapter packaged in bin/ with the extension,
// else the one the qmx.adapterPath setting names, else qmx-dap on the PATH.
'use strict';
const vscode = require('vscode');
const fs = require('fs');
const path = require('path');

function adapterPath(context) {
  const configured = vscode.workspace.getConfiguration('qmx').get('adapterPath');
  if (configured) return configured;
  const packaged = path.join(context.extensionPath, 'bin', 'qmx-dap');
  return fs.existsSync(packaged) ? packaged : 'qmx-dap';
}

function activate(context) {
  context.subscriptions.push(vscode.debug.registerDebugAdapterDescriptorFactory('qmx', {
    createDebugAdapterDescriptor() {
      return new vscode.DebugAdapterExecutable(adapterPath(context), ['--stdio']);
    },
  }));
}

function deactivate() {}

module.exports = { activate, deactivate };
