// A plugin for clang-tidy (loaded with --load by the lint, tools/cxx_lint/plugin.py) that has its checks walk the
// project's own code only, not the system and library headers a source includes.
//
// clang-tidy 21 does this by itself: it leaves the declarations of system headers out of its walk unless told to
// report in them (--system-headers). With clang-tidy 21 or later this plugin and plugin.py go.
//
// clang-tidy walks the whole syntax tree of a source once and tries every check's matchers on every node of it. The
// tree of one of our sources is mostly the C++ library, GoogleTest, fmt and GLib, so most of that walk finds only
// what clang-tidy drops afterwards: it reports nothing in a system header (an -isystem folder or the compiler's own)
// unless told to. Before the walk, this plugin limits it to the top-level declarations written outside system
// headers: the source's own and those of the project headers it includes (through -I). A declaration made by a
// macro counts where the macro is used, so a TEST() body is walked as the source's. The compiler still reads every
// header, so a system header's declarations are known wherever project code uses them; only their own bodies are
// not walked for findings that would be dropped.
//
// clang runs a plugin's consumer marked AddBeforeMainAction before the action's own (clang-tidy's), on the same
// syntax tree: this one only sets the tree's traversal scope, which clang-tidy's matchers and their parent lookups
// honour. It is built against the headers of the LLVM that clang-tidy comes from and takes every symbol from the
// clang-tidy process that loads it.

#include <clang/AST/ASTConsumer.h>
#include <clang/AST/ASTContext.h>
#include <clang/AST/Decl.h>
#include <clang/Basic/SourceManager.h>
#include <clang/Frontend/CompilerInstance.h>
#include <clang/Frontend/FrontendPluginRegistry.h>

#include <memory>
#include <string>
#include <vector>

namespace {

class ProjectScope : public clang::ASTConsumer {
 public:
  void HandleTranslationUnit(clang::ASTContext& context) override {
    const clang::SourceManager& sources = context.getSourceManager();
    std::vector<clang::Decl*> scope;
    for (clang::Decl* declaration : context.getTranslationUnitDecl()->decls()) {
      clang::SourceLocation where = sources.getExpansionLoc(declaration->getLocation());
      if (where.isValid() && !sources.isInSystemHeader(where)) scope.push_back(declaration);
    }
    context.setTraversalScope(scope);
  }
};

class ProjectScopeAction : public clang::PluginASTAction {
 protected:
  std::unique_ptr<clang::ASTConsumer> CreateASTConsumer(clang::CompilerInstance& /*compiler*/,
                                                        llvm::StringRef /*file*/) override {
    return std::make_unique<ProjectScope>();
  }
  bool ParseArgs(const clang::CompilerInstance& /*compiler*/, const std::vector<std::string>& /*args*/) override {
    return true;
  }
  ActionType getActionType() override { return AddBeforeMainAction; }
};

const clang::FrontendPluginRegistry::Add<ProjectScopeAction> kRegistered("reelvane-project-scope",
                                                                         "walks the project's own declarations only");

}  // namespace
