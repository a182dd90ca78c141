/*
 * Builds a one-triangle assimp scene in memory, hangs each image on it as an embedded texture and
 * has assimp export the whole as text. One loop fills both the material's texture slots and the
 * scene's texture array, so slot k refers to image k. More than three images, or a failed export,
 * end in std::runtime_error.
 */
#include "fbx_images.hpp"

#include <cstring>
#include <stdexcept>

#include <assimp/Exporter.hpp>
#include <assimp/scene.h>

namespace texshift::testing {

void WriteFbxWithImages(const std::string& path, const std::vector<EmbeddedImage>& images) {
  if (images.size() > 3) throw std::runtime_error("at most three embedded images");
  // The scene owns what is attached below and its destructor releases it, so the arrays come from
  // new[] and are not freed here.
  aiScene* scene = new aiScene;
  scene->mRootNode = new aiNode("root");
  scene->mRootNode->mMeshes = new unsigned[1]{0};
  scene->mRootNode->mNumMeshes = 1;
  scene->mMaterials = new aiMaterial*[1]{new aiMaterial()};
  scene->mNumMaterials = 1;
  const aiString name("Skin");
  scene->mMaterials[0]->AddProperty(&name, AI_MATKEY_NAME);
  const aiTextureType types[] = {aiTextureType_DIFFUSE, aiTextureType_NORMALS, aiTextureType_EMISSIVE};
  scene->mNumTextures = static_cast<unsigned>(images.size());
  scene->mTextures = new aiTexture*[images.size()];
  for (std::size_t k = 0; k < images.size(); ++k) {
    // Assimp refers to an embedded texture by an asterisk and its index, so image 1 is "*1".
    const aiString reference("*" + std::to_string(k));
    scene->mMaterials[0]->AddProperty(&reference, AI_MATKEY_TEXTURE(types[k], 0));
    aiTexture* t = scene->mTextures[k] = new aiTexture;
    t->mWidth = static_cast<unsigned>(images[k].bytes.size());
    // Height 0 tells assimp that pcData holds a compressed file and that mWidth counts its bytes,
    // not texels.
    t->mHeight = 0;
    t->pcData = reinterpret_cast<aiTexel*>(new char[images[k].bytes.size()]);
    std::memcpy(t->pcData, images[k].bytes.data(), images[k].bytes.size());
    // "skin.png" gives "png"; a name without a dot gives npos + 1 = 0, hence the whole name.
    const std::string hint = images[k].file.substr(images[k].file.rfind('.') + 1);
    std::strncpy(t->achFormatHint, hint.c_str(), sizeof t->achFormatHint - 1);
    t->mFilename = aiString(images[k].file);
  }
  auto* mesh = new aiMesh;
  scene->mMeshes = new aiMesh*[1]{mesh};
  scene->mNumMeshes = 1;
  mesh->mNumVertices = 3;
  mesh->mVertices = new aiVector3D[3]{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  mesh->mTextureCoords[0] = new aiVector3D[3]{{0.25f, 0.25f, 0}, {0.75f, 0.25f, 0}, {0.25f, 0.75f, 0}};
  mesh->mNumUVComponents[0] = 2;
  mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
  mesh->mNumFaces = 1;
  mesh->mFaces = new aiFace[1];
  mesh->mFaces[0].mNumIndices = 3;
  mesh->mFaces[0].mIndices = new unsigned[3]{0, 1, 2};
  Assimp::Exporter exporter;
  const aiReturn exported = exporter.Export(scene, "fbxa", path);
  // Freed before the result is checked, so that a failed export releases the scene as well.
  delete scene;
  if (exported != AI_SUCCESS) throw std::runtime_error(std::string("cannot export: ") + exporter.GetErrorString());
}

}  // namespace texshift::testing
