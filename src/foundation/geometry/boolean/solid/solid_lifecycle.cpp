// Copy and move of a solid. A copy owns every array it holds, so editing it
// can never reach the solid it came from.
#include <utility>

#include "foundation/geometry/boolean/solid/solid.h"

namespace brim_boolean {

// Duplicates or transfers a solid's state member by member, with plain numbers copied in both
// cases. The copy rebuilds each halfedge array from a view, because copying the SharedVec handles
// could leave both solids on one storage. A member added to the solid must be added to both lists,
// or it silently starts at its default.
Solid::Impl::Impl(const Impl& o)
    : bounds(o.bounds),
      epsilon(o.epsilon),
      tolerance(o.tolerance),
      prop_count(o.prop_count),
      status(o.status),
      positions(o.positions),
      halfedges{SharedVec<int>(o.halfedges.start_vertex.view()), SharedVec<int>(o.halfedges.opposite.view()),
                SharedVec<int>(o.halfedges.prop_vertex.view())},
      props(o.props),
      vertex_normals(o.vertex_normals),
      face_normals(o.face_normals),
      tangents(o.tangents),
      provenance{o.provenance.source_id, o.provenance.runs, o.provenance.tri_sources},
      tree{o.tree.node_boxes, o.tree.node_parent, o.tree.node_children} {}

// Takes over the arrays, while bounds, tolerances, status and source_id stay readable in the
// source.
Solid::Impl::Impl(Impl&& o) noexcept
    : bounds(o.bounds),
      epsilon(o.epsilon),
      tolerance(o.tolerance),
      prop_count(o.prop_count),
      status(o.status),
      positions(std::move(o.positions)),
      halfedges{std::move(o.halfedges.start_vertex), std::move(o.halfedges.opposite),
                std::move(o.halfedges.prop_vertex)},
      props(std::move(o.props)),
      vertex_normals(std::move(o.vertex_normals)),
      face_normals(std::move(o.face_normals)),
      tangents(std::move(o.tangents)),
      provenance{o.provenance.source_id, std::move(o.provenance.runs), std::move(o.provenance.tri_sources)},
      tree{std::move(o.tree.node_boxes), std::move(o.tree.node_parent), std::move(o.tree.node_children)} {
  // The standard leaves a moved-from map valid but unspecified; clearing it guarantees the source
  // lists no runs.
  o.provenance.runs.clear();
}

}  // namespace brim_boolean
